/*
 * Encodes and decodes packs with plain zlib calls and little-endian helpers of its own. Reading
 * runs from ReadRawHeader through ReadRawIndex to ReadRecord, and RawPack::Parse then cuts each
 * stream out of the data area. Writing starts with Add or AddParts, needs Layout to set the
 * offsets, and ends in Bytes, which writes the offsets just as the records hold them. The optional
 * fields and edit functions of RawPack take effect only in Bytes.
 */
#include "tests/support/raw_pack.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

#include "pack/pack_format.h"

namespace fernhollow::test {

namespace {

// Lowest byte first: Le(0x1234, 2) gives the bytes 34 12. Bits beyond the given width are dropped.
std::string Le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

std::uint64_t ReadLe(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    // Starts at the highest byte and shifts down to the lowest: 34 12 gives 0x12, then 0x1234. The
    // unsigned char cast keeps bytes from 0x80 up from being sign-extended.
    for (int i = width - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

// The text as `units` UTF-16LE units, cut or zero-filled.
std::string Units(const std::u16string& text, std::size_t units) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) out += Le(i < text.size() ? text[i] : 0, 2);
    return out;
}

// The caller must make sure a whole record lies at `at`, as nothing is checked here. The numbers
// fill the first 32 bytes, the CRC the next 16, and the path begins at 48.
RawRecord ReadRecord(const std::string& index, std::size_t at) {
    RawRecord r;
    r.startOffset = ReadLe(index, at, 8);
    r.endOffset = ReadLe(index, at + 8, 8);
    r.unpackedSize = ReadLe(index, at + 16, 8);
    r.partNumber = static_cast<std::uint32_t>(ReadLe(index, at + 24, 4));
    r.selected = static_cast<std::uint32_t>(ReadLe(index, at + 28, 4));
    // Zero units are kept, unlike in the path below, so a damaged CRC field survives reading and
    // writing.
    for (std::size_t i = 0; i < kPackCrcUnits; ++i)
        r.crc.push_back(static_cast<char16_t>(ReadLe(index, at + 32 + 2 * i, 2)));
    for (std::size_t i = 0; i < kPackPathUnits; ++i) {
        const auto unit = static_cast<char16_t>(ReadLe(index, at + 48 + 2 * i, 2));
        if (unit == 0)
            break;
        r.path.push_back(unit);
    }
    return r;
}

}  // namespace

std::string Crc32Text(const std::string& data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // Eight digits and the closing zero. Padding keeps the length fixed: empty data has CRC 0 and
    // gives "00000000".
    char text[9];
    std::snprintf(text, sizeof text, "%08lx", crc);
    return text;
}

std::string ZlibCompress(const std::string& data, int level) {
    // compressBound gives the worst-case size for the buffer; compress2 then sets length to the
    // bytes really written, and the string is cut to that.
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  level) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(length);
    return out;
}

std::optional<std::string> ZlibUncompress(const std::string& stream, std::size_t size) {
    std::string out(size, '\0');
    uLongf length = static_cast<uLongf>(size);
    // More than `size` bytes of output is a failure, but fewer is not: the result is then just
    // shorter, so a caller that needs an exact size must compare it.
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &length,
                   reinterpret_cast<const Bytef*>(stream.data()),
                   static_cast<uLong>(stream.size())) != Z_OK) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

RawHeader ReadRawHeader(const std::string& pack) {
    if (pack.size() < kPackHeaderSize)
        throw std::runtime_error("shorter than a pack header");
    // An 8-byte index offset at 0, a 4-byte entry count at 8 and a 4-byte index size at 12.
    return {ReadLe(pack, 0, 8), static_cast<std::uint32_t>(ReadLe(pack, 8, 4)),
            static_cast<std::uint32_t>(ReadLe(pack, 12, 4))};
}

std::vector<RawRecord> ReadRawIndex(const std::string& pack) {
    const RawHeader header = ReadRawHeader(pack);
    std::vector<RawRecord> records;
    if (header.entryCount == 0)
        return records;
    // Subtracting after the first test cannot wrap, while indexOffset + indexSize could overflow
    // for an offset near the 64-bit limit and seem to fit.
    if (header.indexOffset > pack.size() || header.indexSize > pack.size() - header.indexOffset)
        throw std::runtime_error("the index lies outside the pack");
    const std::size_t size = header.entryCount * kPackEntrySize;
    const std::optional<std::string> index = ZlibUncompress(
        pack.substr(static_cast<std::size_t>(header.indexOffset), header.indexSize), size);
    if (!index || index->size() != size)
        throw std::runtime_error("the index does not decompress to entryCount records");
    for (std::size_t at = 0; at < size; at += kPackEntrySize)
        records.push_back(ReadRecord(*index, at));
    return records;
}

RawPack RawPack::Parse(const std::string& pack) {
    RawPack raw;
    raw.records = ReadRawIndex(pack);
    // Holds where the next stream must begin. After a 16-byte header, streams of 10 and 5 bytes
    // must lie at 16 to 26 and 26 to 31, with the index at 31.
    std::uint64_t offset = kPackHeaderSize;
    for (RawRecord& r : raw.records) {
        // The second test keeps the length computed below from wrapping to a huge number.
        if (r.startOffset != offset || r.endOffset < r.startOffset)
            throw std::runtime_error("the streams do not lie back to back");
        r.stream = pack.substr(static_cast<std::size_t>(r.startOffset),
                               static_cast<std::size_t>(r.endOffset - r.startOffset));
        offset = r.endOffset;
    }
    if (offset != ReadRawHeader(pack).indexOffset)
        throw std::runtime_error("the streams do not end where the index begins");
    return raw;
}

// The offsets stay 0 until Layout runs, so call it after the last Add and before Bytes.
void RawPack::Add(const std::u16string& path, const std::string& data, std::uint32_t part) {
    RawRecord record;
    record.path = path;
    record.stream = ZlibCompress(data, 9);
    record.unpackedSize = data.size();
    record.partNumber = part;
    const std::string crc = Crc32Text(data);
    // Widens each ASCII digit to a UTF-16 unit, the form the index stores.
    record.crc.assign(crc.begin(), crc.end());
    records.push_back(record);
}

void RawPack::AddParts(const std::u16string& path, const std::string& part, std::uint32_t count) {
    RawRecord record;
    record.path = path;
    record.stream = ZlibCompress(part, 1);
    record.unpackedSize = part.size();
    const std::string crc = Crc32Text(part);
    record.crc.assign(crc.begin(), crc.end());
    // Part numbers count from 1, and every record carries its own copy of the same stream. A count
    // of 0 adds nothing.
    for (std::uint32_t k = 1; k <= count; ++k) {
        record.partNumber = k;
        records.push_back(record);
    }
}

void RawPack::Layout() {
    std::uint64_t offset = kPackHeaderSize;
    for (RawRecord& record : records) {
        record.startOffset = offset;
        offset += record.stream.size();
        record.endOffset = offset;
    }
}

std::string RawPack::Bytes() const {
    std::string data;
    std::string index;
    for (const RawRecord& r : records) {
        data += r.stream;
        index += Le(r.startOffset, 8) + Le(r.endOffset, 8) + Le(r.unpackedSize, 8) +
                 Le(r.partNumber, 4) + Le(r.selected, 4) + Units(r.crc, kPackCrcUnits) +
                 Units(r.path, kPackPathUnits);
    }
    // This edit comes before compression, so the bent index still travels in a valid zlib stream;
    // editStream below damages the compressed bytes themselves.
    if (editIndex)
        editIndex(index);
    // With no index bytes there is no stream either, not even a compressed empty one, so an
    // unedited pack without records is the header alone.
    std::string indexStream = index.empty() ? std::string() : ZlibCompress(index, kPackIndexLevel);
    if (editStream)
        editStream(indexStream);
    // An override changes only the number in the header; the index stream still follows the data
    // directly. The default size is taken after editStream, so it matches the edited stream.
    const std::uint64_t offset = indexOffset.value_or(kPackHeaderSize + data.size());
    const std::uint32_t count = entryCount.value_or(static_cast<std::uint32_t>(records.size()));
    const std::uint32_t size = indexSize.value_or(static_cast<std::uint32_t>(indexStream.size()));
    return Le(offset, 8) + Le(count, 4) + Le(size, 4) + data + indexStream;
}

}  // namespace fernhollow::test
