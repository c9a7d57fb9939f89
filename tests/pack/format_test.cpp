// Faults targeted: packs that break the format's invariants (gaps between streams, an
// index that is not entryCount x 1072 bytes, wrong part boundaries at the buffer size,
// files dropped because their stream is not shorter than the file).
#include <zlib.h>

#include <algorithm>

#include "pack/pack_test_access.h"
#include "pack/zlib_stream.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

constexpr std::size_t kMiB = 1048576;

bool IsLowerHex(const std::u16string& text) {
    return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char16_t c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// Checks what docs/pack-format.md promises of every written pack (streams back to back
// from the header to the index, the index ending the pack and holding whole records,
// clean marks and CRC texts, parts numbered in consecutive records, every stream
// restoring its data) and returns its records.
std::vector<RawRecord> CheckInvariants(const std::string& bytes) {
    const RawHeader header = ReadRawHeader(bytes);
    const std::vector<RawRecord> records = ReadRawIndex(bytes);
    EXPECT_EQ(header.indexOffset + header.indexSize, bytes.size());
    std::uint64_t expectedStart = kPackHeaderSize;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RawRecord& e = records[i];
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_EQ(e.startOffset, expectedStart);
        EXPECT_GT(e.endOffset, e.startOffset);
        expectedStart = e.endOffset;
        EXPECT_EQ(e.selected, 0u);
        EXPECT_TRUE(IsLowerHex(e.crc));
        if (e.partNumber > 1) {
            EXPECT_GT(i, 0u);
            if (i == 0)
                continue;
            EXPECT_EQ(records[i - 1].partNumber, e.partNumber - 1);
            EXPECT_EQ(records[i - 1].path, e.path);
        }
        // Every stream restores its data with zlib and matches its CRC text.
        std::string out(e.unpackedSize, '\0');
        uLongf size = static_cast<uLongf>(out.size());
        EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(bytes.data() + e.startOffset),
                             static_cast<uLong>(e.endOffset - e.startOffset)),
                  Z_OK);
        EXPECT_EQ(size, e.unpackedSize);
        EXPECT_EQ(CrcText(static_cast<std::uint32_t>(crc32(
                      0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(size)))),
                  e.crc);
    }
    EXPECT_EQ(expectedStart, header.indexOffset);
    return records;
}

void SetEntryPath(PackEntry& entry, const std::u16string& path) {
    std::memset(entry.path, 0, sizeof entry.path);
    std::memcpy(entry.path, path.data(), std::min(path.size(), kPackPathUnits) * 2);
}

void SetEntryCrc(PackEntry& entry, const std::string& crc) {
    for (std::size_t i = 0; i < kPackCrcUnits; ++i) entry.crc[i] = static_cast<char16_t>(crc[i]);
}

TEST(PackFormat, RecordLayoutIsTheByteImage) {
    PackEntry entry{};
    entry.startOffset = 0x0102030405060708ull;
    entry.partNumber = 0x11223344u;
    SetEntryPath(entry, u"\\www\\a");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&entry);
    EXPECT_EQ(bytes[0], 0x08);  // little-endian
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(bytes[24], 0x44);
    EXPECT_EQ(bytes[48], '\\');
    EXPECT_EQ(bytes[49], 0);
    EXPECT_EQ(bytes[50], 'w');
}

TEST(PackFormat, PathHelpersTakeAtMost512Units) {
    PackEntry entry{};
    std::fill(std::begin(entry.path), std::end(entry.path), u'x');
    EXPECT_EQ(PackEntryPath(entry).size(), 512u);  // a full field has no zero unit
    entry.path[3] = 0;
    EXPECT_EQ(PackEntryPath(entry), u"xxx");
    SetEntryCrc(entry, "0badf00d");
    EXPECT_EQ(PackEntryCrc(entry), u"0badf00d");
}

class PackFormatFiles : public PackTest {};

TEST_F(PackFormatFiles, WrittenPackKeepsEveryInvariant) {
    const fs::path site = Dir() / "site" / "www";
    WriteFile(site / "index.html", "<html><body>" + std::string(5000, 'a') + "</body></html>");
    WriteFile(site / "css" / "main.css", "body{}\n");
    WriteFile(site / "img" / "noise.png", NoiseBytes(40000));
    WriteFile(site / "big.bin", std::string(2 * kMiB + 7, 'z'));
    const std::string bytes = ReadFile(BuildPack(site));
    const std::vector<RawRecord> entries = CheckInvariants(bytes);
    EXPECT_EQ(entries.size(), 6u);  // big.bin takes three records at 1 MiB
    // The tests' own writer, given the same records, writes the same bytes: the index is
    // zlib's level-9 stream of the records, and the damage tests start from this pack.
    EXPECT_TRUE(RawPack::Parse(bytes).Bytes() == bytes);
}

TEST_F(PackFormatFiles, EmptyAndIncompressibleFilesAreStored) {
    const fs::path site = Dir() / "site" / "www";
    WriteFile(site / "empty.txt", "");
    WriteFile(site / "font.woff2", NoiseBytes(3000));
    const fs::path packPath = BuildPack(site);
    EXPECT_TRUE(Boxes().empty());
    std::vector<RawRecord> entries = CheckInvariants(ReadFile(packPath));
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(), [](const RawRecord& a, const RawRecord& b) {
        return a.unpackedSize < b.unpackedSize;
    });
    EXPECT_EQ(entries[0].path, u"\\www\\empty.txt");
    EXPECT_EQ(entries[0].unpackedSize, 0u);
    EXPECT_EQ(entries[0].crc, u"00000000");
    EXPECT_EQ(entries[1].unpackedSize, 3000u);
    EXPECT_GT(entries[1].endOffset - entries[1].startOffset, 3000u);  // longer than the file
}

// Parts at the buffer size (memoryMB 1): size -> the records' partNumber and data sizes.
TEST_F(PackFormatFiles, PartsAtTheBufferSizeBoundaries) {
    struct Case {
        std::size_t size;
        std::vector<std::uint32_t> parts;
        std::vector<std::uint64_t> sizes;
    };
    const Case cases[] = {
        {kMiB - 1, {0}, {kMiB - 1}},
        {kMiB, {1}, {kMiB}},
        {kMiB + 1, {1, 2}, {kMiB, 1}},
        {2 * kMiB, {1, 2}, {kMiB, kMiB}},
        {kMiB * 5 / 2, {1, 2, 3}, {kMiB, kMiB, kMiB / 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size));
        const fs::path folder = Dir() / ("s" + std::to_string(c.size)) / "www";
        WriteFile(folder / "f.bin", NoiseBytes(c.size, static_cast<std::uint32_t>(c.size)));
        const std::vector<RawRecord> entries = CheckInvariants(
            ReadFile(BuildPack(folder, 1, "*.*", std::to_string(c.size) + ".pack")));
        std::vector<std::uint32_t> parts;
        std::vector<std::uint64_t> sizes;
        for (const RawRecord& e : entries) {
            parts.push_back(e.partNumber);
            sizes.push_back(e.unpackedSize);
            EXPECT_EQ(e.path, u"\\www\\f.bin");
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST_F(PackFormatFiles, NothingStoredIsSixteenBytes) {
    const fs::path site = Dir() / "site" / "www";
    WriteFile(site / "a.txt", "a");
    PackPtr pack;
    pack->ops->AddFolder(pack.get(), U(site), u"*.*", 9, kRecursive, kOnThisThread);
    const fs::path out = Dir() / "none.pack";
    EXPECT_EQ(pack->ops->CreatePackSelected(pack.get(), U(out), kOnThisThread, 1),
              kEmptyPackLength);
    const std::string bytes = ReadFile(out);
    ASSERT_EQ(bytes.size(), kPackHeaderSize);
    const PackHeader header = HeaderOf(bytes);
    EXPECT_EQ(header.indexOffset, kPackHeaderSize);
    EXPECT_EQ(header.entryCount, 0u);
    EXPECT_EQ(header.indexSize, 0u);
}

TEST_F(PackFormatFiles, RepeatedPathsStayInStoredOrder) {
    const fs::path site = Dir() / "site" / "www";
    WriteFile(site / "notes.txt", "twice");
    const std::vector<RawRecord> entries =
        CheckInvariants(ReadFile(BuildPack(site, 1, "*.*|*.txt")));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].path, entries[1].path);
    EXPECT_EQ(entries[0].partNumber, 0u);
    EXPECT_EQ(entries[1].partNumber, 0u);
    EXPECT_LT(entries[0].startOffset, entries[1].startOffset);
}

}  // namespace
}  // namespace fernhollow::test
