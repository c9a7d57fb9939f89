#include "zlib_stream.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

namespace fernhollow {

namespace {

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread: the server inflates on many worker threads at once, and
// allocating one per call would cost more than inflating a small entry.
libdeflate_decompressor* ThreadDecompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    return decompressor.get();
}

}  // namespace

bool InflateZlib(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t space,
                 std::size_t* outSize) {
    *outSize = 0;
    libdeflate_decompressor* decompressor = ThreadDecompressor();
    if (decompressor == nullptr || in == nullptr)
        return false;
    std::uint8_t spare = 0;  // libdeflate wants a buffer even for no output space
    if (out == nullptr) {
        out = &spare;
        space = 0;
    }
    std::size_t inUsed = 0;
    std::size_t produced = 0;
    libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor, in, inSize, out, space, &inUsed, &produced);
    if (result != LIBDEFLATE_SUCCESS)
        return false;
    *outSize = produced;
    return true;
}

struct ZlibReader::State {
    z_stream stream{};
    bool open = false;    // inflateInit succeeded
    bool failed = false;  // a read failed: the stream is damaged or short
};

ZlibReader::ZlibReader(const std::uint8_t* in, std::size_t inSize)
    : state_(new (std::nothrow) State) {
    if (!state_ || in == nullptr || inSize > UINT_MAX)
        return;
    // zlib takes the input as non-const; it only reads it.
    state_->stream.next_in = const_cast<Bytef*>(in);
    state_->stream.avail_in = static_cast<uInt>(inSize);
    state_->open = inflateInit(&state_->stream) == Z_OK;
}

ZlibReader::~ZlibReader() {
    if (state_ && state_->open)
        inflateEnd(&state_->stream);
}

bool ZlibReader::Read(std::uint8_t* out, std::size_t size) {
    if (!state_ || !state_->open || state_->failed)
        return false;
    z_stream& z = state_->stream;
    while (size > 0) {
        const auto piece = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
        z.next_out = out;
        z.avail_out = piece;
        const int result = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = piece - z.avail_out;
        // Z_STREAM_END with room left: the stream ended before the bytes asked for; no
        // progress at all (Z_BUF_ERROR): its input ran out.
        if ((result != Z_OK && result != Z_STREAM_END) ||
            (result == Z_STREAM_END && z.avail_out != 0) || produced == 0) {
            state_->failed = true;
            return false;
        }
        out += produced;
        size -= produced;
    }
    return true;
}

bool ZlibReader::AtEnd() {
    if (!state_ || !state_->open || state_->failed)
        return false;
    z_stream& z = state_->stream;
    Bytef spare = 0;
    z.next_out = &spare;
    z.avail_out = 1;
    const int result = inflate(&z, Z_FINISH);
    return result == Z_STREAM_END && z.avail_out == 1;
}

std::size_t MaxInflatedSize(std::size_t inSize) {
    // Every 258-byte match costs at least two bits (a length and a distance code).
    return (inSize + 1) * 1032;
}

std::uint32_t Crc32Of(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    return libdeflate_crc32(0, data, size);
}

std::uint32_t Adler32Of(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 1;
    return libdeflate_adler32(1, data, size);
}

std::u16string CrcText(std::uint32_t crc) {
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text(8, u'0');
    for (int i = 7; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kDigits[crc & 0xFu];
        crc >>= 4;
    }
    return text;
}

}  // namespace fernhollow
