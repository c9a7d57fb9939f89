// Faults targeted: lookups that depend on separator or letter case, keys owned by the
// wrong record, record numbers of the item callback, marking walks that go too far or
// look backwards, decompressing twice, and damaged or hostile indexes read past the end.
#include "pack/entry_key.h"
#include "pack/pack_test_access.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

// The part size of the fixture's pack; big.bin is sized from it so that it spans several records.
constexpr std::size_t kMiB = 1048576;

// A path with any backslash loses only its backslashes; without one it loses its forward slashes.
// The rest is upper-cased with full case mapping, so a key can be longer than its path: ß becomes
// SS. Dropping separators also lets different paths share a key, as \ab\c.css and \a\bc.css do.
TEST(EntryKeyTest, Table) {
    struct Row {
        const char16_t* path;
        const char16_t* key;
    };
    const Row rows[] = {
        {u"\\www\\css\\main.css", u"WWWCSSMAIN.CSS"},
        {u"www\\css\\main.css", u"WWWCSSMAIN.CSS"},
        {u"www/css/main.css", u"WWWCSSMAIN.CSS"},
        {u"\\www/main.css", u"WWW/MAIN.CSS"},  // both kinds: only backslashes go
        {u"\\ab\\c.css", u"ABC.CSS"},
        {u"\\a\\bc.css", u"ABC.CSS"},
        {u"\\www\\straße.html", u"WWWSTRASSE.HTML"},
        {u"\\www\\café", u"WWWCAFÉ"},
        {u"", u""},
    };
    for (const Row& row : rows) EXPECT_EQ(EntryKey(row.path), row.key) << Utf16ToUtf8(row.path);
    // One buffer through every row: longer, shorter and case-mapped keys leave nothing
    // of the key before.
    std::u16string reused = u"\\LEFTOVER\\FROM\\AN\\EARLIER\\KEY";
    for (const Row& row : rows) {
        EntryKeyInto(row.path, reused);
        EXPECT_EQ(reused, row.key) << Utf16ToUtf8(row.path);
    }
}

// The item callback is a plain function without a context argument, so its calls are collected in
// a global. A test clears it before loading a pack whose calls it checks.
std::vector<std::pair<std::int32_t, std::u16string>> gItems;
void RecordItem(std::int32_t index, const std::u16string& path) {
    gItems.emplace_back(index, path);
}

// Builds one pack of six records under four keys: index.html, main.css and empty.txt take a record
// each, and big.bin takes three. The counts 6 and 4 in the tests below come from this, so a file
// added here changes them. Objects loaded with CatchPack point into image_, which must outlive
// their use.
class PackOpen : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        site_ = Dir() / "site" / "www";
        WriteFile(site_ / "index.html", "<p>index</p>");
        WriteFile(site_ / "css" / "main.css", "body{}");
        WriteFile(site_ / "empty.txt", "");
        // 2621440 bytes make parts of 1048576, 1048576 and 524288 bytes.
        WriteFile(site_ / "big.bin", NoiseBytes(kMiB * 5 / 2));  // three parts at 1 MiB
        packPath_ = BuildPack(site_);
        image_ = ReadFile(packPath_);
    }
    const std::uint8_t* Image() const {
        return reinterpret_cast<const std::uint8_t*>(image_.data());
    }
    std::int32_t ImageSize() const { return static_cast<std::int32_t>(image_.size()); }
    // Finds a record by its exact path and part number, because the tests do not rely on the order
    // in which files were packed. Part number 0 means a file stored whole and parts count from 1;
    // -1 means no such record.
    std::int32_t IndexOf(PackArchive* pack, const std::u16string& path, std::uint32_t part) {
        for (std::size_t i = 0; i < Object(pack)->entryList.size(); ++i) {
            if (PackEntryPath(Object(pack)->entryList[i]) == path &&
                Object(pack)->entryList[i].partNumber == part) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    }
    // Copies the mark of each record in index order, so that a test can compare the whole index at
    // once and notice a mark on a wrong record.
    std::vector<std::uint32_t> Marked(PackArchive* pack) {
        std::vector<std::uint32_t> marks;
        for (const IndexRecord& e : Object(pack)->entryList) marks.push_back(e.selected);
        return marks;
    }

    fs::path site_;
    fs::path packPath_;
    std::string image_;
};

// Loads the same pack from memory and from disk and expects the same records, totals and callback
// paths. What differs is the callback's numbering and where later reads take their data from:
// packImage for one, packPath for the other.
TEST_F(PackOpen, ImageAndFileGiveTheSameIndex) {
    gItems.clear();
    PackPtr fromImage(RecordItem);
    ASSERT_EQ(fromImage->ops->CatchPack(fromImage.get(), Image(), ImageSize(), kOnThisThread), 6);
    // Copied before the clear, since the second load reports into the same global.
    const auto imageItems = gItems;
    gItems.clear();
    PackPtr fromFile(RecordItem);
    ASSERT_EQ(fromFile->ops->OpenPack(fromFile.get(), U(packPath_), kOnThisThread), 6);
    // One call per distinct key: the three parts of big.bin share one.
    ASSERT_EQ(imageItems.size(), 4u);
    ASSERT_EQ(gItems.size(), 4u);
    for (std::size_t i = 0; i < gItems.size(); ++i) {
        // A file load reports the record's position in entryList, which the next check uses as a
        // subscript; an image load reports that position plus one.
        EXPECT_EQ(imageItems[i].first, gItems[i].first + 1);  // an image counts from 1
        EXPECT_EQ(imageItems[i].second, gItems[i].second);
        EXPECT_EQ(
            PackEntryPath(Object(fromFile)->entryList[static_cast<std::size_t>(gItems[i].first)]),
            gItems[i].second);
        EXPECT_EQ(gItems[i].second.substr(0, 5), u"\\www\\");
    }
    // Unpacked sizes: 12 + 6 + 0 + 2621440 = 2621458. The parts of big.bin add up to the file's
    // size.
    const std::uint64_t total = 12 + 6 + 0 + kMiB * 5 / 2;
    EXPECT_EQ(fromImage->ops->TotalBytes(fromImage.get()), total);
    EXPECT_EQ(fromFile->ops->TotalBytes(fromFile.get()), total);
    EXPECT_EQ(Object(fromImage)->packImage, Image());
    EXPECT_EQ(Object(fromFile)->packImage, nullptr);
    EXPECT_EQ(Object(fromFile)->packPath, U(packPath_));
    const PackBytes imageRecords = Object(fromImage)->entryList.Images();
    const PackBytes fileRecords = Object(fromFile)->entryList.Images();
    // Compares the records byte for byte, 6 x 1072 = 6432 bytes.
    EXPECT_EQ(0, std::memcmp(imageRecords.get(), fileRecords.get(), 6 * kPackEntrySize));
    EXPECT_EQ(Object(fromFile)->entryMap.size(), 4u);
}

// The looked-up path goes through the same key rule as the stored one, so a leading separator and
// letter case do not matter. Mixed separators miss: \www/index.html keeps its forward slash and
// becomes WWW/INDEX.HTML, while the stored key is WWWINDEX.HTML. Slashes alone are dropped, so
// /www/css/main.css is found.
TEST_F(PackOpen, LookupIgnoresCaseAndSeparatorKind) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 6);
    struct Row {
        const char16_t* path;
        bool found;
    };
    const Row rows[] = {
        {u"www\\index.html", true},   {u"\\www\\index.html", true},
        {u"WWW/INDEX.HTML", true},    {u"www/Index.html", true},
        {u"\\www/index.html", false}, {u"www\\index.htm", false},
        {u"/www/css/main.css", true}, {u"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Utf16ToUtf8(row.path));
        EntryHandle* handle = pack->ops->OpenEntry(pack.get(), row.path);
        EXPECT_EQ(handle != nullptr, row.found);
        // Rows that are not found pass null here, which CloseEntry accepts.
        pack->ops->CloseEntry(pack.get(), handle);
    }
}

// Marking by path starts at the file's first part, marking by number starts at the given record,
// and opening by number still gives the whole file.
TEST_F(PackOpen, PartsAreMarkedAndJoined) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 6);
    const std::int32_t part1 = IndexOf(pack.get(), u"\\www\\big.bin", 1);
    ASSERT_GE(part1, 0);
    // Marking and joining walk forward over neighbouring records, so the parts have to be
    // consecutive.
    ASSERT_EQ(IndexOf(pack.get(), u"\\www\\big.bin", 2), part1 + 1);
    ASSERT_EQ(IndexOf(pack.get(), u"\\www\\big.bin", 3), part1 + 2);
    std::vector<std::uint32_t> expected(6, 0);

    // The result says that the entry was found, not how many records were marked: it is 1 although
    // three marks are set.
    EXPECT_EQ(pack->ops->SelectEntry(pack.get(), u"WWW/BIG.BIN"), 1);
    for (int i = 0; i < 3; ++i) expected[static_cast<std::size_t>(part1 + i)] = 1;
    EXPECT_EQ(Marked(pack.get()), expected);
    // Marks stay until an extraction or a direct write clears them, so they are reset by hand
    // before the next walk.
    for (std::size_t k = 0; k < Object(pack)->entryList.size(); ++k)
        Object(pack)->entryList.Edit(k).selected = 0;
    // From the second part the walk goes forward only.
    EXPECT_EQ(pack->ops->SelectEntryAt(pack.get(), part1 + 1), 1);
    // Starting at part 2 marks parts 2 and 3 only. If part 1 were record 2, records 3 and 4 would
    // be marked and record 2 would not.
    expected[static_cast<std::size_t>(part1)] = 0;
    EXPECT_EQ(Marked(pack.get()), expected);
    for (std::size_t k = 0; k < Object(pack)->entryList.size(); ++k)
        Object(pack)->entryList.Edit(k).selected = 0;

    // The number of a middle part still opens the complete file, and the handle reports the first
    // part's record as its index.
    EntryHandle* whole = pack->ops->OpenEntryAt(pack.get(), part1 + 1);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->size, static_cast<std::int32_t>(kMiB * 5 / 2));
    EXPECT_EQ(whole->index, part1);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(whole->data), static_cast<std::size_t>(whole->size)),
        ReadFile(site_ / "big.bin"));
    // Counts records, not files: three parts make 3.
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 3);
    // The extraction takes back the marks that it worked from.
    EXPECT_EQ(Marked(pack.get()), std::vector<std::uint32_t>(6, 0));
    pack->ops->CloseEntry(pack.get(), whole);
}

// A global for the same reason as gItems: the progress callback carries no context. A test that
// uses it resets it first.
std::int32_t gProgressCalls = 0;
void CountProgress(float, std::uint64_t) {
    ++gProgressCalls;
}

// The progress callback serves as the probe for decompression: an extraction pass calls it, a copy
// from the cache does not.
TEST_F(PackOpen, SecondOpenEntryDecompressesNothing) {
    gProgressCalls = 0;
    PackPtr pack(nullptr, CountProgress);
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 6);
    EntryHandle* first = pack->ops->OpenEntry(pack.get(), u"www\\css\\main.css");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 1);
    const std::int32_t calls = gProgressCalls;
    // An extraction pass reports each of the six records, marked or not, and then once more at its
    // end.
    EXPECT_EQ(calls, 7);  // one per record and the end
    // Another spelling of the same key must hit the same cached block.
    EntryHandle* second = pack->ops->OpenEntry(pack.get(), u"WWW\\CSS\\MAIN.CSS");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(gProgressCalls, calls);
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second->data), 6), "body{}");
    pack->ops->CloseEntry(pack.get(), first);
    pack->ops->CloseEntry(pack.get(), second);
}

// An empty file must stay distinguishable from a missing one: it gives a real handle of size 0,
// whereas a missing path gives null.
TEST_F(PackOpen, EmptyFileGivesAHandleOfSizeZero) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 6);
    EntryHandle* handle = pack->ops->OpenEntry(pack.get(), u"www\\empty.txt");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pack->ops->EntryHandleSize(pack.get(), handle), 0);
    EXPECT_EQ(pack->ops->CloseEntry(pack.get(), handle), 1);
}

// OpenEntry adds its own mark to those already set and extracts whatever is marked. A mark left by
// SelectEntry is therefore carried out too: two records are extracted and index.html ends up in
// the cache without having been opened.
TEST_F(PackOpen, MarksOfTheCallerAreExtractedWithOpenEntry) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 6);
    EXPECT_EQ(pack->ops->SelectEntry(pack.get(), u"www\\index.html"), 1);
    EntryHandle* handle = pack->ops->OpenEntry(pack.get(), u"www\\css\\main.css");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 2);
    EXPECT_TRUE(Object(pack)->entryMap.at(u"WWWINDEX.HTML").data);
    pack->ops->CloseEntry(pack.get(), handle);
}

// Covers calls that must fail without a message box and without disturbing what is already loaded.
TEST_F(PackOpen, ArgumentChecksAndMissingFiles) {
    PackPtr pack;
    EXPECT_EQ(pack->ops->CatchPack(pack.get(), Image(), 0, kOnThisThread), 0);
    EXPECT_EQ(pack->ops->CatchPack(pack.get(), Image(), -5, kOnThisThread), 0);
    EXPECT_EQ(pack->ops->CatchPack(pack.get(), nullptr, 100, kOnThisThread), 0);
    EXPECT_EQ(Object(pack)->openRequest.image, nullptr);
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), U(Dir() / "missing.pack"), kOnThisThread), 0);
    // The path is stored before the file is known to open, so a failed OpenPack still replaces it;
    // an empty path is turned down earlier and leaves it alone.
    EXPECT_EQ(Object(pack)->packPath, U(Dir() / "missing.pack"));
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), u"", kOnThisThread), 0);
    EXPECT_EQ(Object(pack)->packPath, U(Dir() / "missing.pack"));  // unchanged
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), U(Dir()), kOnThisThread),
              0);  // a folder is no pack file
    // A file that cannot be opened keeps the loaded index.
    ASSERT_EQ(pack->ops->OpenPack(pack.get(), U(packPath_), kOnThisThread), 6);
    // The result is the number of records now loaded. A failed open on a loaded object thus
    // returns 6 from the old index, and a nonzero result does not prove that this file was read.
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), U(Dir() / "missing.pack"), kOnThisThread), 6);
    EXPECT_EQ(Object(pack)->entryList.size(), 6u);
    EXPECT_EQ(pack->ops->SelectEntry(pack.get(), u""), 0);
    EXPECT_EQ(pack->ops->SelectEntry(pack.get(), u"www\\nothing"), 0);
    // Valid record numbers run from 0 to 5, so -1 and 6 are the nearest values outside on either
    // side.
    EXPECT_EQ(pack->ops->SelectEntryAt(pack.get(), -1), 0);
    EXPECT_EQ(pack->ops->SelectEntryAt(pack.get(), 6), 0);
    EXPECT_EQ(pack->ops->OpenEntryAt(pack.get(), 6), nullptr);
    EXPECT_EQ(pack->ops->OpenEntryAt(pack.get(), -1), nullptr);
    EXPECT_TRUE(Boxes().empty());
}

// Going from an image to a file must drop the image pointer. Otherwise the file's offsets would be
// applied to the bytes of the other, smaller pack.
TEST_F(PackOpen, OpenPackAfterCatchPackReadsTheFile) {
    WriteFile(Dir() / "other" / "www" / "only.txt", "only");
    const std::string other = ReadFile(BuildPack(Dir() / "other" / "www", 1, "*.*", "other.pack"));
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>(other.data()),
                                   static_cast<std::int32_t>(other.size()), kOnThisThread),
              1);
    ASSERT_EQ(pack->ops->OpenPack(pack.get(), U(packPath_), kOnThisThread), 6);
    EXPECT_EQ(Object(pack)->packImage, nullptr);
    EntryHandle* handle = pack->ops->OpenEntry(pack.get(), u"www\\index.html");
    ASSERT_NE(handle, nullptr);
    pack->ops->CloseEntry(pack.get(), handle);
}

TEST_F(PackOpen, SixteenBytePackIsAnEmptyIndex) {
    // The index would start at byte 16, exactly where the pack ends, and holds no records and no
    // bytes.
    PackHeader header{kPackHeaderSize, 0, 0};
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    WriteFile(Dir() / "empty.pack", bytes);
    PackPtr pack;
    EXPECT_EQ(pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   static_cast<std::int32_t>(bytes.size()), kOnThisThread),
              0);
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), U(Dir() / "empty.pack"), kOnThisThread), 0);
    // A result of 0 is also what a failed open returns, so the missing box is what shows that an
    // empty pack is no error.
    EXPECT_TRUE(Boxes().empty());
}

// When two records share a key, the first in index order owns it. The second is still counted
// among the six records but gets no map entry and no callback.
TEST_F(PackOpen, CollidingKeysBelongToTheFirstRecord) {
    RawPack raw = RawPack::Parse(image_);
    // Give two whole-file records paths with the same key.
    auto position = [&](const std::u16string& path) {
        return static_cast<std::int32_t>(
            std::find_if(raw.records.begin(), raw.records.end(),
                         [&](const RawRecord& e) { return e.path == path; }) -
            raw.records.begin());
    };
    const std::int32_t index = position(u"\\www\\index.html");
    const std::int32_t css = position(u"\\www\\css\\main.css");
    // The packing order is not assumed, so the owner of the key is worked out from the positions
    // and the expected data follows from it.
    const std::int32_t first = std::min(index, css);
    const std::int32_t second = std::max(index, css);
    const std::string firstData = first == index ? "<p>index</p>" : "body{}";
    raw.records[static_cast<std::size_t>(first)].path = u"\\ab\\c.css";
    raw.records[static_cast<std::size_t>(second)].path = u"\\a\\bc.css";
    const std::string bytes = raw.Bytes();
    gItems.clear();
    PackPtr pack(RecordItem);
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   static_cast<std::int32_t>(bytes.size()), kOnThisThread),
              6);
    // Six records: the three parts share one key, empty.txt has its own, and the two renamed
    // records share the third.
    EXPECT_EQ(gItems.size(), 3u);  // the colliding second record makes no call
    EXPECT_EQ(Object(pack)->entryMap.at(u"ABC.CSS").index, first);
    // The second record's own path leads to the first record's data as well, because only the key
    // is compared.
    for (const char16_t* path : {u"\\ab\\c.css", u"\\a\\bc.css", u"abc.css"}) {
        EntryHandle* handle = pack->ops->OpenEntry(pack.get(), path);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(handle->data),
                              static_cast<std::size_t>(handle->size)),
                  firstData);
        pack->ops->CloseEntry(pack.get(), handle);
    }
}

// One backslash and 511 letters fill the path field completely and leave no zero unit, so a reader
// has to stop at the field's end.
TEST_F(PackOpen, PathOf512UnitsIsReadWhole) {
    RawPack raw = RawPack::Parse(image_);
    const std::u16string longPath = u"\\" + std::u16string(511, u'q');
    for (RawRecord& e : raw.records) {
        if (e.path == u"\\www\\index.html")
            e.path = longPath;
    }
    const std::string bytes = raw.Bytes();
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   static_cast<std::int32_t>(bytes.size()), kOnThisThread),
              6);
    EntryHandle* handle = pack->ops->OpenEntry(pack.get(), longPath);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->size, 12);
    pack->ops->CloseEntry(pack.get(), handle);
}

// The index in memory keeps each record's fields as read, whatever its path's length and
// whatever its path field holds past the zero unit (which no reader looks at); its images
// are the index's records with that rest zero.
TEST_F(PackOpen, RecordsInMemoryHoldEveryFieldOfTheIndex) {
    // No entry is opened in this test, only the index is read, so the edits may contradict the
    // streams.
    RawPack raw = RawPack::Parse(image_);
    raw.records[0].path = u"\\" + std::u16string(511, u'q');  // 512 units, no zero unit
    raw.records[1].path = u"";
    // Neither a mark other than 0 or 1 nor a CRC text that is not hex may be normalized or
    // rejected while loading.
    raw.records[2].selected = 7;
    raw.records[3].crc = u"NOT-HEX!";
    raw.editIndex = [](std::string& index) {
        // The path field starts at byte 48 of a record and a unit takes two bytes, so this is unit
        // 300 of record 4's path: byte 4 x 1072 + 48 + 600 = 4936 of the index.
        index[4 * kPackEntrySize + 48 + 2 * 300] = 'Z';  // past record 4's zero unit
    };
    const std::string bytes = raw.Bytes();
    const std::vector<RawRecord> read = ReadRawIndex(bytes);
    WriteFile(Dir() / "edited.pack", bytes);
    PackPtr fromImage;
    PackPtr fromFile;
    ASSERT_EQ(fromImage->ops->CatchPack(fromImage.get(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        static_cast<std::int32_t>(bytes.size()), kOnThisThread),
              6);
    ASSERT_EQ(
        fromFile->ops->OpenPack(fromFile.get(), U((Dir() / "edited.pack").string()), kOnThisThread),
        6);
    // Both loaders must keep the same fields, so each object goes through the same checks.
    for (PackArchive* pack : {fromImage.get(), fromFile.get()}) {
        const std::span<const IndexRecord> records = IndexRecords(pack);
        ASSERT_EQ(records.size(), read.size());
        for (std::size_t k = 0; k < read.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(PackEntryPath(records[k]), read[k].path);
            EXPECT_EQ(PackEntryCrc(records[k]), read[k].crc);
            EXPECT_EQ(records[k].startOffset, read[k].startOffset);
            EXPECT_EQ(records[k].endOffset, read[k].endOffset);
            EXPECT_EQ(records[k].unpackedSize, read[k].unpackedSize);
            EXPECT_EQ(records[k].partNumber, read[k].partNumber);
            EXPECT_EQ(records[k].selected, read[k].selected);
        }
        EXPECT_EQ(PackEntryPath(records[0]).size(), 512u);
        // The path with no zero unit must also be found again, at its own record.
        EXPECT_EQ(FindIndexPath(pack, PackEntryPath(records[0])), 0);
        // The expected image is the pack's own index, decompressed: the index runs from
        // indexOffset to the end of the pack.
        std::string index =
            ZlibUncompress(bytes.substr(ReadRawHeader(bytes).indexOffset), 6 * kPackEntrySize)
                .value();
        // Images() writes zeros after a path's end, so the planted byte is the one expected
        // difference from the pack's index.
        index[4 * kPackEntrySize + 48 + 2 * 300] = 0;
        const PackBytes images = Object(pack)->entryList.Images();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(images.get()), 6 * kPackEntrySize),
                  index);
    }
}

// Two ways to lose an entry's data: an intact stream whose CRC text does not match, and a stream
// with a changed byte. Both records stay in the index, so CatchPack still returns 6 and only
// opening them fails.
TEST_F(PackOpen, EntryWithoutDataGivesNull) {
    RawPack raw = RawPack::Parse(image_);
    for (RawRecord& e : raw.records) {
        if (e.path == u"\\www\\index.html")
            e.crc = u"00000000";
        if (e.path == u"\\www\\css\\main.css")
            e.stream[3] ^= 0x7f;
    }
    const std::string bytes = raw.Bytes();
    PackPtr pack;  // quiet: the errors pass without a box
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   static_cast<std::int32_t>(bytes.size()), kOnThisThread),
              6);
    EXPECT_EQ(pack->ops->OpenEntry(pack.get(), u"www\\index.html"), nullptr);
    EXPECT_EQ(pack->ops->OpenEntry(pack.get(), u"www\\css\\main.css"), nullptr);
    EXPECT_TRUE(Boxes().empty());
}

// Damaged and hostile indexes: each is its fatal message, never a read past the end.
TEST_F(PackOpen, DamagedIndexesAreFatal) {
    // This style runs the test program again for each death test, so SetUp and the lines above the
    // statement are repeated in the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const PackHeader good = HeaderOf(image_);
    // Replaces only the 16 header bytes; the streams and the index behind them stay as built.
    auto withHeader = [&](std::uint64_t offset, std::uint32_t count, std::uint32_t size) {
        std::string bytes = image_;
        PackHeader header{offset, count, size};
        std::memcpy(bytes.data(), &header, sizeof header);
        return bytes;
    };
    std::string damagedIndex = image_;
    damagedIndex[good.indexOffset + 5] ^= 0x33;
    struct Case {
        const char* name;
        std::string bytes;
        const char16_t* message;
    };
    // Seven records need 7504 bytes and five need 5360, but the index unpacks to 6432, so both
    // counts fail. 2003249 records take 2147482928 bytes, the last multiple of 1072 below 2^31,
    // and get as far as decompression; one record more gives the memory message. An offset of 2^64
    // - 11 plus size 100 would wrap to 89, so a plain sum cannot serve as the bounds check. Ten
    // bytes still hold the offset and the low half of the count, which reads 6.
    const Case cases[] = {
        {"index past the end", withHeader(good.indexOffset + 100, 6, good.indexSize),
         kMsgIndexDecompress},
        {"index size past the end", withHeader(good.indexOffset, 6, good.indexSize + 1000),
         kMsgIndexDecompress},
        {"offset near 2^64", withHeader(~0ull - 10, 6, 100), kMsgIndexDecompress},
        {"damaged index", damagedIndex, kMsgIndexDecompress},
        {"more records than the index holds", withHeader(good.indexOffset, 7, good.indexSize),
         kMsgIndexDecompress},
        {"fewer records than the index holds", withHeader(good.indexOffset, 5, good.indexSize),
         kMsgIndexDecompress},
        {"huge entryCount", withHeader(good.indexOffset, 2003250, good.indexSize),
         kMsgIndexNoMemory},
        {"entryCount 2^32-1", withHeader(good.indexOffset, 0xffffffffu, good.indexSize),
         kMsgIndexNoMemory},
        {"largest entryCount, tiny index", withHeader(good.indexOffset, 2003249, good.indexSize),
         kMsgIndexDecompress},
        {"truncated to 10 bytes", image_.substr(0, 10), kMsgIndexDecompress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string regex = FatalPattern(c.message);
        // A fatal error ends the process with code 0, so the exit code alone proves little; the
        // message on stderr is what tells the cases apart. The object is created quiet, and fatal
        // messages appear all the same.
        EXPECT_EXIT(
            {
                SetMessageBoxBackend(nullptr);
                PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
                pack->ops->CatchPack(pack, reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                     static_cast<std::int32_t>(c.bytes.size()), kOnThisThread);
                std::fprintf(stderr, "returned\n");
            },
            ::testing::ExitedWithCode(0), regex);
        // The same bytes go through the file reader, which must end with the same message as the
        // image reader.
        const fs::path file = Dir() / "damaged.pack";
        WriteFile(file, c.bytes);
        EXPECT_EXIT(
            {
                SetMessageBoxBackend(nullptr);
                PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
                pack->ops->OpenPack(pack, U(file), kOnThisThread);
                std::fprintf(stderr, "returned\n");
            },
            ::testing::ExitedWithCode(0), regex);
    }
}

// These two messages belong to reading from a file: one for a file without a single header byte,
// one for an index that yields no bytes.
TEST_F(PackOpen, FileReadFailuresAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WriteFile(Dir() / "zero.pack", "");
    EXPECT_EXIT(
        {
            SetMessageBoxBackend(nullptr);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
            pack->ops->OpenPack(pack, U(Dir() / "zero.pack"), kOnThisThread);
        },
        ::testing::ExitedWithCode(0), FatalPattern(kMsgReadPackHeader));
    // entryCount set and no index byte to read.
    std::string bytes = image_.substr(0, kPackHeaderSize);
    // Three records are promised at offset 16, where the file ends. With a count of 0 the same
    // bytes would be an empty pack.
    PackHeader header{kPackHeaderSize, 3, 0};
    std::memcpy(bytes.data(), &header, sizeof header);
    WriteFile(Dir() / "noindex.pack", bytes);
    EXPECT_EXIT(
        {
            SetMessageBoxBackend(nullptr);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
            pack->ops->OpenPack(pack, U(Dir() / "noindex.pack"), kOnThisThread);
        },
        ::testing::ExitedWithCode(0), FatalPattern(kMsgIndexRead));
}

TEST_F(PackOpen, ShortHeaderCountsMissingBytesAsZero) {
    // Five header bytes: indexOffset partly given, entryCount 0: an empty index.
    PackPtr pack;
    // Only the count decides here: its bytes are missing and read as 0, so the incomplete offset
    // does no harm. A file of 0 bytes, by contrast, is fatal.
    EXPECT_EQ(pack->ops->CatchPack(pack.get(), Image(), 5, kOnThisThread), 0);
    WriteFile(Dir() / "short.pack", image_.substr(0, 5));
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), U(Dir() / "short.pack"), kOnThisThread), 0);
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace fernhollow::test
