#include "zlib_stream.h"

#include <libdeflate.h>

#include <memory>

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
