#include "stream_cache.h"

#include <array>
#include <cstring>
#include <utility>

#include "platform/file_system.h"
#include "platform/text.h"
#include "zlib_stream.h"

namespace fernhollow {

namespace {

// A kept file: this header, then the stream.
struct KeptHeader {
    std::array<char, 4> magic;
    std::uint32_t length;     // the stream's byte length
    std::uint32_t streamCrc;  // CRC-32 of the stream's bytes
};
constexpr std::array<char, 4> kKeptMagic = {'f', 'h', 's', '1'};

// The Adler-32 trailer of a zlib stream (big-endian, its last 4 bytes).
std::uint32_t StreamTrailer(const std::uint8_t* stream, std::size_t length) {
    const std::uint8_t* t = stream + length - 4;
    return (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) | (std::uint32_t{t[2]} << 8) |
           std::uint32_t{t[3]};
}

}  // namespace

StreamCache::StreamCache(std::u16string folder, Compressor compressor, std::int32_t partSize)
    : folder_(std::move(folder)),
      kind_(Utf8ToUtf16(CompressorVersion(compressor) + "-p" + std::to_string(partSize))) {
    while (!folder_.empty() && (folder_.back() == u'\\' || folder_.back() == u'/'))
        folder_.pop_back();
}

std::u16string StreamCache::FolderFor(std::int32_t level) const {
    return folder_ + u"\\" + kind_ + u"-l" + Utf8ToUtf16(std::to_string(level));
}

std::u16string StreamCache::PathFor(std::size_t size, std::uint32_t crc, std::int32_t level) const {
    return FolderFor(level) + u"\\" + CrcText(crc) + u"-" + Utf8ToUtf16(std::to_string(size));
}

std::size_t StreamCache::Find(std::size_t size, std::uint32_t crc, std::uint32_t adler,
                              std::int32_t level, std::uint8_t* out, std::size_t space) const {
    if (!enabled())
        return 0;
    std::uint64_t fileLength = 0;
    const File kept = OpenForReading(PathFor(size, crc, level), &fileLength);
    KeptHeader header{};
    if (!kept.valid() || fileLength < sizeof header ||
        kept.ReadAt(&header, sizeof header, 0) != sizeof header || header.magic != kKeptMagic ||
        header.length < 6 || header.length > space || fileLength != sizeof header + header.length) {
        return 0;
    }
    if (kept.ReadAt(out, header.length, sizeof header) != header.length ||
        Crc32Of(out, header.length) != header.streamCrc) {
        return 0;
    }
    // The trailer is the Adler-32 of the data the stream holds: a second check, beside the
    // CRC-32 in the name, that the stream is this data's.
    if (StreamTrailer(out, header.length) != adler)
        return 0;
    return header.length;
}

void StreamCache::Keep(std::size_t size, std::uint32_t crc, std::int32_t level,
                       const std::uint8_t* stream, std::size_t length) const {
    if (!enabled() || length > UINT32_MAX)
        return;
    CreateFolder(folder_);
    CreateFolder(FolderFor(level));
    // A reader meeting the file half-written finds its length short and compresses.
    File out = CreateReplacing(PathFor(size, crc, level));
    const KeptHeader header{kKeptMagic, static_cast<std::uint32_t>(length),
                            Crc32Of(stream, length)};
    if (!out.Write(&header, sizeof header) || !out.Write(stream, length)) {
        out.Close();
        RemoveFile(PathFor(size, crc, level));
        return;
    }
    if (!out.Close())
        RemoveFile(PathFor(size, crc, level));
}

}  // namespace fernhollow
