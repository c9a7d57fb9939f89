// Packs written and read byte by byte with zlib, independently of the pack library: to
// hand the library and fernpack packs made or damaged by hand, and to check the bytes
// they wrote against the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fernhollow::test {

// zlib's crc32 of data as 8 lowercase hexadecimal digits.
std::string Crc32Text(const std::string& data);
// compress2 at `level`; throws std::runtime_error when it fails.
std::string ZlibCompress(const std::string& data, int level);
// Decompresses a zlib stream into at most `size` bytes; nullopt when it fails.
std::optional<std::string> ZlibUncompress(const std::string& stream, std::size_t size);

// The three fields of a pack's header.
struct RawHeader {
    std::uint64_t indexOffset = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t indexSize = 0;
};

// The header of pack bytes; throws std::runtime_error when they are shorter than it.
RawHeader ReadRawHeader(const std::string& pack);

// One index record, with everything a hostile pack may want to bend.
struct RawRecord {
    std::u16string path;  // written zero-filled to 512 units; read up to the first zero
    std::string stream;   // the zlib stream stored for the record
    std::uint64_t startOffset = 0;
    std::uint64_t endOffset = 0;
    std::uint64_t unpackedSize = 0;
    std::uint32_t partNumber = 0;
    std::uint32_t selected = 0;
    std::u16string crc;  // written as 8 units, zero-filled; read as all 8 units
};

// The index records of pack bytes, their streams left empty; none when entryCount is 0.
// Throws std::runtime_error when the header or the index cannot be read whole, or the
// index does not decompress to exactly entryCount records.
std::vector<RawRecord> ReadRawIndex(const std::string& pack);

// A pack in the making: records laid out back to back after the header, the index at the
// end. Edit the fields after Layout() (or Parse) and before Bytes() to damage it.
struct RawPack {
    std::vector<RawRecord> records;
    std::optional<std::uint64_t> indexOffset;      // default: end of the data area
    std::optional<std::uint32_t> entryCount;       // default: records.size()
    std::optional<std::uint32_t> indexSize;        // default: the index stream's length
    std::function<void(std::string&)> editIndex;   // on the uncompressed index
    std::function<void(std::string&)> editStream;  // on the compressed index

    // Takes pack bytes apart: their records, each with its stream cut from the data
    // area, so that Bytes() gives the same pack back until something is edited. Throws
    // std::runtime_error as ReadRawIndex does, and when the streams do not cover the
    // data area back to back (as they do in every pack the library writes).
    static RawPack Parse(const std::string& pack);

    // Adds a record for data (compressed at level 9, CRC of data).
    void Add(const std::u16string& path, const std::string& data, std::uint32_t part = 0);
    // Adds parts 1 to `count` of one file, each holding `part` (compressed once): a file of
    // count × part.size() bytes whose pack stays small when the part compresses well.
    void AddParts(const std::u16string& path, const std::string& part, std::uint32_t count);
    // Sets startOffset and endOffset of every record from the stream lengths.
    void Layout();
    // The whole pack: the header, the records' streams in order, and the records (at the
    // offsets they state) as a level-9 index stream.
    std::string Bytes() const;
};

}  // namespace fernhollow::test
