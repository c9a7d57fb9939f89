// Faults targeted: wrong counts and progress calls, output outside the destination (".."
// components, links), parts joined in the wrong order or not at all, a CRC mismatch that
// does not end the run, damaged or out-of-range streams read anyway, empty files lost, a
// file left cut or a good one replaced by a cut one.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/pack_test_access.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

// The site's big.bin is 2.5 of these, 1048576 * 5 / 2 = 2621440 bytes, more than one part holds,
// so the pack stores it as three records. Its first part carries exactly kMiB bytes, which
// LaterPartsOfAFailedFirstPart relies on when it cuts the expected data.
constexpr std::size_t kMiB = 1048576;

// The progress callback receives no pack or user pointer, so its calls land in this global. It
// outlives a single test, hence each test that passes RecordProgress clears it first; otherwise
// the exact call counts would include an earlier test's calls.
std::vector<std::pair<float, std::uint64_t>> gProgress;
void RecordProgress(float percent, std::uint64_t position) {
    gProgress.emplace_back(percent, position);
}

// Five files make seven records: four stored whole and big.bin in three parts. Most expected
// counts below derive from that 7. Tests that damage a pack work on a copy of raw_, so the image,
// its parsed records and its header keep describing the same good pack.
class PackExtract : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        site_ = Dir() / "site" / "www";
        // The order matters at the end of the list: tests fetch the expected bytes of big.bin with
        // files_.back(), so a new file has to go in before it. Another file also changes the 7
        // records that the tests expect.
        files_ = {{"index.html", "<p>index</p>"},
                  {"css/main.css", "body{}"},
                  {"img/deep/logo.png", NoiseBytes(2000)},
                  {"empty.txt", ""},
                  {"big.bin", NoiseBytes(kMiB * 5 / 2, 7)}};
        for (const auto& [name, data] : files_) WriteFile(site_ / name, data);
        // BuildPack also leaves the pack on disk as out.pack in the test folder, which the
        // OpenPack tests use. CatchPack tests read the same bytes from image_ instead.
        image_ = ReadFile(BuildPack(site_));
        raw_ = RawPack::Parse(image_);
        header_ = ReadRawHeader(image_);
    }
    const std::uint8_t* Image() const {
        return reinterpret_cast<const std::uint8_t*>(image_.data());
    }
    std::int32_t ImageSize() const { return static_cast<std::int32_t>(image_.size()); }
    // Each caller passes a named string declared before its pack, so the bytes are destroyed after
    // the pack. Passing a temporary would leave the pack with a dangling pointer if it still reads
    // the image during extraction.
    static std::int32_t Catch(PackArchive* pack, const std::string& bytes) {
        return pack->ops->CatchPack(pack, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    static_cast<std::int32_t>(bytes.size()), kOnThisThread);
    }
    // Part 0 means a file stored whole; the parts of a split file count from 1. The path must
    // match character for character, with backslashes and a leading one, as the pack spells it.
    std::size_t RecordOf(const RawPack& raw, const std::u16string& path, std::uint32_t part = 0) {
        for (std::size_t i = 0; i < raw.records.size(); ++i) {
            if (raw.records[i].path == path && raw.records[i].partNumber == part)
                return i;
        }
        // A helper that returns a value can't use a fatal assertion, so the test is marked failed
        // and carries on with record 0.
        ADD_FAILURE() << "no record";
        return 0;
    }
    // The ASSERT inside leaves just this helper, not the calling test, and skips the files after
    // the failing one. The trace names the file concerned.
    void ExpectSiteBelow(const fs::path& out) {
        for (const auto& [name, data] : files_) {
            SCOPED_TRACE(name);
            // Checked before the content, so a missing empty.txt can't pass as a file that read
            // back with no bytes.
            ASSERT_TRUE(fs::is_regular_file(out / "www" / name));
            EXPECT_EQ(ReadFile(out / "www" / name), data);
        }
    }

    fs::path site_;
    std::vector<std::pair<std::string, std::string>> files_;
    std::string image_;
    RawPack raw_;
    RawHeader header_;
};

// Seven records give eight progress calls: one after each record with that record's end offset,
// then a closing one that sets the percentage back to 0. The destination is two folders deep and
// neither exists, so the extraction has to create both.
TEST_F(PackExtract, ExtractAllWritesEveryRecordWithProgress) {
    gProgress.clear();
    PackPtr pack(nullptr, RecordProgress);
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    const fs::path out = Dir() / "out" / "nested";
    EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(out), kOnThisThread), 7);  // records, not files
    ExpectSiteBelow(out);
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 7);
    ASSERT_EQ(gProgress.size(), 8u);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(gProgress[i].second, raw_.records[i].endOffset);
    // The last record's stream ends where the index begins, so the call for 100 percent and the
    // closing call carry the same position and differ in the percentage alone.
    EXPECT_FLOAT_EQ(gProgress[6].first, 100.0f);
    EXPECT_EQ(gProgress[6].second, header_.indexOffset);
    EXPECT_EQ(gProgress[7].first, 0.0f);
    EXPECT_EQ(gProgress[7].second, header_.indexOffset);
    EXPECT_EQ(pack->ops->PackOffset(pack.get()), header_.indexOffset);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PackExtract, DestinationSpellingsGiveTheSameFiles) {
    const std::u16string spellings[] = {
        U(Dir() / "a"),
        U(Dir() / "b") + u"/",
        Backslashed(Dir() / "c") + u"\\",
        Backslashed(Dir() / "d"),
    };
    // A new pack for each spelling keeps the runs independent. All four have to land in a plain
    // folder: a separator that was not stripped or translated would show up as a differently named
    // folder, and ExpectSiteBelow would miss the files.
    for (const std::u16string& destination : spellings) {
        PackPtr pack;
        ASSERT_EQ(pack->ops->OpenPack(pack.get(), U(Dir() / "out.pack"), kOnThisThread), 7);
        EXPECT_EQ(pack->ops->ExtractAll(pack.get(), destination, kOnThisThread), 7);
    }
    for (const char* name : {"a", "b", "c", "d"}) ExpectSiteBelow(Dir() / name);
    // Only one separator at the very end goes: a\b keeps b.
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    pack->ops->ExtractAll(pack.get(), Backslashed(Dir() / "e" / "b") + u"//", kOnThisThread);
    EXPECT_TRUE(fs::is_regular_file(Dir() / "e" / "b" / "www" / "index.html"));
}

// Having no marks is different from having no records: nothing is written, not even the
// destination folder, and no box appears, yet progress still runs over all seven records plus the
// closing call.
TEST_F(PackExtract, ExtractSelectedWithNothingMarked) {
    gProgress.clear();
    PackPtr pack(nullptr, RecordProgress, kAskOnErrors);
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    EXPECT_EQ(pack->ops->ExtractSelected(pack.get(), U(Dir() / "none"), kOnThisThread), 0);
    EXPECT_FALSE(fs::exists(Dir() / "none"));
    EXPECT_EQ(gProgress.size(), 8u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PackExtract, SelectedToMemoryConsumesTheMarks) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    // The path lacks its leading separator and uses a forward slash, and still finds \www\big.bin.
    // The result is 1 although the file has three records, while the extraction that follows
    // counts records and returns 3.
    ASSERT_EQ(pack->ops->SelectEntry(pack.get(), u"www/big.bin"), 1);
    EXPECT_EQ(pack->ops->ExtractSelectedToMemory(pack.get(), kOnThisThread), 3);
    // Cache keys are the path in upper case with its separators taken out, so \www\big.bin becomes
    // WWWBIG.BIN. The three parts share this one element, whose size is that of the joined file.
    const CachedEntry& big = Object(pack)->entryMap.at(u"WWWBIG.BIN");
    ASSERT_TRUE(big.data);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(big.data.get()), static_cast<std::size_t>(big.size)),
        files_.back().second);
    // The element exists without having been extracted, since at() would throw on an unknown key.
    // A null data pointer is what tells it apart from an extracted file.
    EXPECT_FALSE(Object(pack)->entryMap.at(u"WWWINDEX.HTML").data);
    for (const IndexRecord& e : Object(pack)->entryList) EXPECT_EQ(e.selected, 0u);
    // The marks went with the first run, so the same call now finds nothing to do.
    EXPECT_EQ(pack->ops->ExtractSelectedToMemory(pack.get(), kOnThisThread), 0);
    // Every record into memory: the empty file is an element of size 0 with data.
    EXPECT_EQ(pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread), 7);
    // For an empty file the size is 0 either way, so callers must test data, not size, to know
    // whether it has been extracted.
    const CachedEntry& empty = Object(pack)->entryMap.at(u"WWWEMPTY.TXT");
    EXPECT_TRUE(empty.data);
    EXPECT_EQ(empty.size, 0);
}

TEST_F(PackExtract, PartsComeTogetherOnDiskAndInMemory) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    ASSERT_EQ(pack->ops->SelectEntry(pack.get(), u"\\www\\big.bin"), 1);
    EXPECT_EQ(pack->ops->ExtractSelected(pack.get(), U(Dir() / "disk"), kOnThisThread), 3);
    EXPECT_EQ(ReadFile(Dir() / "disk" / "www" / "big.bin"), files_.back().second);
    // A second extraction to the same place starts the file over with part 1.
    ASSERT_EQ(pack->ops->SelectEntry(pack.get(), u"\\www\\big.bin"), 1);
    // Appending to the file of the first run would give 5242880 bytes instead of 2621440, so the
    // comparison below catches a part 1 that does not start afresh.
    EXPECT_EQ(pack->ops->ExtractSelected(pack.get(), U(Dir() / "disk"), kOnThisThread), 3);
    EXPECT_EQ(ReadFile(Dir() / "disk" / "www" / "big.bin"), files_.back().second);
}

// In the cache the later parts of a failed first part make the entry's block; on disk a
// file without its first part is not written at all (AFileInPartsIsWrittenWholeOrNotAtAll).
TEST_F(PackExtract, LaterPartsOfAFailedFirstPart) {
    RawPack raw = raw_;
    const std::size_t part1 = RecordOf(raw, u"\\www\\big.bin", 1);
    // Flipping bits in place keeps the stream's length, so the offsets of the other records still
    // hold and no Layout() call is needed.
    raw.records[part1].stream[10] ^= 0x5a;
    const std::string bytes = raw.Bytes();
    // What parts 2 and 3 hold: 2621440 - 1048576 = 1572864 bytes.
    const std::string later = files_.back().second.substr(kMiB);
    {
        PackPtr pack;
        ASSERT_EQ(Catch(pack.get(), bytes), 7);
        // All three records of big.bin are lost on disk, 7 - 3 = 4. In memory, below, just the
        // damaged part is lost, 7 - 1 = 6, because the later parts still form a block.
        EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(Dir() / "disk"), kOnThisThread), 4);
        EXPECT_FALSE(fs::exists(Dir() / "disk" / "www" / "big.bin"));
    }
    PackPtr pack;
    ASSERT_EQ(Catch(pack.get(), bytes), 7);
    EXPECT_EQ(pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread), 6);
    const CachedEntry& big = Object(pack)->entryMap.at(u"WWWBIG.BIN");
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(big.data.get()), static_cast<std::size_t>(big.size)),
        later);
}

// A damaged stream costs its own record and no more, 7 - 1 = 6, and is named in one box. This is
// the mild failure; a CRC mismatch, tested next, stops the whole run.
TEST_F(PackExtract, DamagedStreamIsReportedAndSkipped) {
    RawPack raw = raw_;
    const std::size_t css = RecordOf(raw, u"\\www\\css\\main.css");
    raw.records[css].stream[2] ^= 0x7f;
    const std::string bytes = raw.Bytes();
    PackPtr pack(nullptr, nullptr, kAskOnErrors);  // boxes shown, answered Yes
    ASSERT_EQ(Catch(pack.get(), bytes), 7);
    EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(Dir() / "out"), kOnThisThread), 6);
    EXPECT_FALSE(fs::exists(Dir() / "out" / "www" / "css" / "main.css"));
    EXPECT_TRUE(fs::exists(Dir() / "out" / "www" / "index.html"));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, kMsgExtraction + std::u16string(u"\\www\\css\\main.css"));
}

TEST_F(PackExtract, CrcMismatchEndsTheExtraction) {
    RawPack raw = raw_;
    // Swapping between 0 and 1 guarantees a different character that is still a valid digit,
    // whatever the CRC was.
    raw.records[2].crc[0] = raw.records[2].crc[0] == u'0' ? u'1' : u'0';
    const std::string bytes = raw.Bytes();
    gProgress.clear();
    PackPtr pack(nullptr, RecordProgress, kAskOnErrors);
    ASSERT_EQ(Catch(pack.get(), bytes), 7);
    // Records 0 to 4 are marked, so the bad record 2 has marked records on both sides, and the
    // state left behind shows exactly where the run stopped.
    for (std::size_t k = 0; k < 5; ++k) Object(pack)->entryList.Edit(k).selected = 1;
    // A run ended by a CRC mismatch returns 0 even though two records were extracted before it;
    // ExtractedCount keeps the real number.
    EXPECT_EQ(pack->ops->ExtractSelectedToMemory(pack.get(), kOnThisThread), 0);
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 2);
    // A mark is cleared when its record is reached, before the outcome is known: 0 and 1
    // succeeded, 2 failed, and all three are cleared. Records 3 and 4 were never reached and keep
    // theirs; 5 and 6 had none.
    const std::vector<std::uint32_t> marks = {0, 0, 0, 1, 1, 0, 0};
    std::vector<std::uint32_t> got;
    for (const IndexRecord& e : Object(pack)->entryList) got.push_back(e.selected);
    EXPECT_EQ(got, marks);
    EXPECT_EQ(gProgress.size(), 2u);  // records 1 and 2; none for the third, no final call
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, kMsgCrcMismatch + raw.records[2].path);
}

TEST_F(PackExtract, UpperCaseCrcDigitsNeverMatch) {
    RawPack raw = raw_;
    // The record count serves as "none found yet". It also limits the change to one digit, because
    // the condition below stops holding once an index has been stored.
    std::size_t withLetter = raw.records.size();
    for (std::size_t i = 0; i < raw.records.size(); ++i) {
        for (char16_t& c : raw.records[i].crc) {
            if (c >= u'a' && c <= u'f' && withLetter == raw.records.size()) {
                c = static_cast<char16_t>(c - u'a' + u'A');
                withLetter = i;
            }
        }
    }
    // A pack whose CRCs happened to contain no letter would leave nothing changed, and the test
    // would prove nothing, so that case fails here.
    ASSERT_LT(withLetter, raw.records.size());
    const std::string bytes = raw.Bytes();
    PackPtr pack;
    ASSERT_EQ(Catch(pack.get(), bytes), 7);
    EXPECT_EQ(pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread), 0);
    // The run ends at the altered record, so the records before it are the ones counted: if the
    // first letter is in record 2, the count is 2.
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), static_cast<std::int32_t>(withLetter));
}

TEST_F(PackExtract, EmptyIndexIsNoFilesSelected) {
    // No pack is opened or caught, so the index has no records. Unlike an index with nothing
    // marked, this brings up a box, one for each of the two calls.
    PackPtr pack(nullptr, nullptr, kAskOnErrors);
    EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(Dir() / "out"), kOnThisThread), 0);
    EXPECT_EQ(pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread), 0);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].text, kMsgNoFilesSelected);
    EXPECT_EQ(Boxes()[0].title, kContinueTitle);
}

TEST_F(PackExtract, ToMemoryKeepsTheDestinationOutOfPlay) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    // An arbitrary value that no extraction would produce by itself. It survives because the
    // offset moves along with the progress callback, and this pack has none; compare the first
    // test, where the callback is set and the offset ends at the index.
    Object(pack)->packOffset.store(12345);
    EXPECT_EQ(pack->ops->Extract(pack.get(), U(Dir() / "mem") + u"/", kOnThisThread, kAllEntries,
                                 kToMemory),
              7);
    // The destination is still normalised and stored, with backslashes and without the trailing
    // separator, although an extraction to memory creates nothing there.
    EXPECT_EQ(Object(pack)->extractRequest.destination, Backslashed(Dir() / "mem"));
    EXPECT_FALSE(fs::exists(Dir() / "mem"));
    EXPECT_EQ(pack->ops->PackOffset(pack.get()), 12345u);  // no progress callback
}

TEST_F(PackExtract, PackFileThatCannotBeOpenedProcessesNothing) {
    gProgress.clear();
    PackPtr pack(nullptr, RecordProgress);
    ASSERT_EQ(pack->ops->OpenPack(pack.get(), U(Dir() / "out.pack"), kOnThisThread), 7);
    // The index was already read, so the pack still knows its seven records. Extraction opens the
    // file again by its path, and that is the step that fails. A handle kept open since OpenPack
    // could go on reading a removed file on Linux.
    fs::remove(Dir() / "out.pack");
    EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(Dir() / "out"), kOnThisThread), 0);
    // No record is reached, but the closing progress call still comes, with the index offset known
    // from opening. A CRC mismatch, by contrast, ends without that call.
    ASSERT_EQ(gProgress.size(), 1u);
    EXPECT_EQ(gProgress[0].first, 0.0f);
    EXPECT_EQ(gProgress[0].second, header_.indexOffset);
}

// Hostile record paths: reported, not written, and the extraction goes on.
TEST_F(PackExtract, PathsThatClimbOutAreNotWritten) {
    // The list mixes both separators, climbs from the top and from inside www, a bare parent
    // component, and paths without a leading separator.
    const std::u16string hostile[] = {
        u"\\..\\evil.txt", u"\\www\\..\\..\\evil.txt",
        u"/../evil.txt",   u"\\www/../../evil.txt",
        u"\\..",           u"evil.txt",
        u"..\\evil.txt",
    };
    for (const std::u16string& path : hostile) {
        SCOPED_TRACE(Utf16ToUtf8(path));
        RawPack raw = raw_;
        raw.records[RecordOf(raw, u"\\www\\index.html")].path = path;
        const std::string bytes = raw.Bytes();
        // The extra level x gives a climb somewhere observable to land: \www\..\..\evil.txt goes
        // from dest/www up to x, so it would appear as x/evil.txt.
        const fs::path out = Dir() / "x" / "dest";
        fs::remove_all(Dir() / "x");
        fs::create_directories(out);
        PackPtr pack(nullptr, nullptr, kAskOnErrors);
        ASSERT_EQ(Catch(pack.get(), bytes), 7);
        EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(out), kOnThisThread), 6);
        EXPECT_FALSE(fs::exists(Dir() / "x" / "evil.txt"));
        EXPECT_FALSE(fs::exists(Dir() / "evil.txt"));
        // Joining the destination and a path without a leading separator as plain strings would
        // give dest + evil.txt, a sibling of the destination rather than a file in it.
        EXPECT_FALSE(fs::exists(Dir() / "x" / "destevil.txt"));
        EXPECT_TRUE(fs::exists(out / "www" / "css" / "main.css"));
    }
    // Boxes gather over the whole test, so one per hostile path is expected, in the order of the
    // list.
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), std::size(hostile));
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_EQ(boxes[i].text, kMsgExtraction + hostile[i]);
    // Harmless dots stay allowed.
    EXPECT_TRUE(EntryPathStaysInside(u"\\www\\..name\\a..b\\.x"));
}

TEST_F(PackExtract, LinkAtTheFinalPathIsNotFollowed) {
    const fs::path out = Dir() / "dest";
    const fs::path target = Dir() / "target.txt";
    WriteFile(target, "keep me");
    fs::create_directories(out / "www");
    fs::create_symlink(target, out / "www" / "index.html");
    // Both ways of writing are covered: index.html is a single record and big.bin is put together
    // from parts. Writing through either link would overwrite target.txt.
    fs::create_symlink(target, out / "www" / "big.bin");
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    pack->ops->ExtractAll(pack.get(), U(out), kOnThisThread);
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_FALSE(fs::is_symlink(out / "www" / "index.html"));
    EXPECT_EQ(ReadFile(out / "www" / "index.html"), "<p>index</p>");
}

// A symbolic link planted on the way below the destination (at any depth, to a folder
// outside or even inside it) is never followed: its records are "Extraction Error "s and
// nothing is written through it; every other record is extracted.
TEST_F(PackExtract, LinksOnTheWayBelowTheDestinationAreRefused) {
    struct Case {
        const char* link;  // below dest, pointing at the folder `target`
        const char* target;
        std::vector<std::u16string> refused;
    };
    // Seven entries, one per record, with big.bin three times. It serves for the count: with one
    // refused path the extraction returns 7 - 1 = 6.
    const std::vector<std::u16string> all = {
        u"\\www\\index.html", u"\\www\\css\\main.css", u"\\www\\img\\deep\\logo.png",
        u"\\www\\empty.txt",  u"\\www\\big.bin",       u"\\www\\big.bin",
        u"\\www\\big.bin"};
    const Case cases[] = {
        {"www", "elsewhere", {}},
        {"www/css", "elsewhere", {u"\\www\\css\\main.css"}},
        {"www/img/deep", "elsewhere", {u"\\www\\img\\deep\\logo.png"}},
        {"www/img", "dest/inside", {u"\\www\\img\\deep\\logo.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        fs::remove_all(Dir() / "x");
        const fs::path out = Dir() / "x" / "dest";
        fs::create_directories(Dir() / "x" / c.target);
        // Just the parent is created, since the link itself has to take the last name. For
        // www/img/deep that means real folders www and img, with the link at the third level.
        fs::create_directories((out / c.link).parent_path());
        fs::create_symlink(Dir() / "x" / c.target, out / c.link);
        std::vector<std::u16string> refused = c.refused;
        if (std::string(c.link) == "www") {
            // One message for each file, not for each of big.bin's parts.
            for (const RawRecord& record : raw_.records) {
                // Part 0 is a whole file and part 1 the first of several, so this takes each file
                // once: five messages for seven records. Walking the records keeps pack order,
                // which the comparison by position below needs.
                if (record.partNumber <= 1)
                    refused.push_back(record.path);
            }
        }
        PackPtr pack(nullptr, nullptr, kAskOnErrors);
        ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
        // Earlier cases have already left boxes behind, so this case's messages start here.
        const std::size_t before = Boxes().size();
        EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(out), kOnThisThread),
                  std::string(c.link) == "www"
                      ? 0
                      : static_cast<std::int32_t>(all.size() - refused.size()));
        const auto boxes = Boxes();
        ASSERT_EQ(boxes.size() - before, refused.size());
        for (std::size_t i = 0; i < refused.size(); ++i)
            EXPECT_EQ(boxes[before + i].text, kMsgExtraction + refused[i]);
        // Empty means that no folder or temporary was made through the link either, not just that
        // the final file is absent.
        EXPECT_TRUE(fs::is_empty(Dir() / "x" / c.target));
        EXPECT_TRUE(fs::is_symlink(out / c.link));
        if (std::string(c.link) != "www") {
            EXPECT_EQ(ReadFile(out / "www" / "index.html"), "<p>index</p>");
        }
    }
    // The destination itself is the caller's: a link there is followed.
    fs::remove_all(Dir() / "x");
    fs::create_directories(Dir() / "x" / "real");
    fs::create_symlink(Dir() / "x" / "real", Dir() / "x" / "named");
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(Dir() / "x" / "named"), kOnThisThread), 7);
    ExpectSiteBelow(Dir() / "x" / "real");
}

TEST_F(PackExtract, StreamsOutsideThePackAreExtractionErrors) {
    struct Case {
        const char* name;
        std::uint64_t start;
        std::uint64_t end;
    };
    const std::uint64_t size = image_.size();
    // The second case asks for 25 bytes of which the pack holds 5. The third has a plausible
    // length of 50, but its offsets read as signed 64-bit numbers are -101 and -51, so a check
    // that looks at the length alone, or compares signed values, would let it through.
    const Case cases[] = {
        {"past the end", size + 10, size + 40},
        {"running past the end", size - 5, size + 20},
        {"near 2^64", ~0ull - 100, ~0ull - 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawPack raw = raw_;
        RawRecord& e = raw.records[RecordOf(raw, u"\\www\\index.html")];
        e.startOffset = c.start;
        e.endOffset = c.end;
        const std::string bytes = raw.Bytes();
        PackPtr fromImage;
        // Reading the index accepts such offsets and still reports 7 records; they are refused
        // when the stream is read. Image and file are both tried because each has its own source
        // to read from.
        ASSERT_EQ(Catch(fromImage.get(), bytes), 7);
        EXPECT_EQ(fromImage->ops->ExtractAllToMemory(fromImage.get(), kOnThisThread), 6);
        WriteFile(Dir() / "hostile.pack", bytes);
        PackPtr fromFile;
        ASSERT_EQ(fromFile->ops->OpenPack(fromFile.get(), U(Dir() / "hostile.pack"), kOnThisThread),
                  7);
        EXPECT_EQ(fromFile->ops->ExtractAllToMemory(fromFile.get(), kOnThisThread), 6);
    }
    // A start after the end (negative length) is passed over silently.
    RawPack raw = raw_;
    RawRecord& e = raw.records[RecordOf(raw, u"\\www\\index.html")];
    std::swap(e.startOffset, e.endOffset);
    const std::string bytes = raw.Bytes();
    // With kAskOnErrors a reported failure would show a box, so the empty list below really means
    // silence. The record is still not counted, hence 6.
    PackPtr pack(nullptr, nullptr, kAskOnErrors);
    ASSERT_EQ(Catch(pack.get(), bytes), 7);
    EXPECT_EQ(pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread), 6);
    EXPECT_TRUE(Boxes().empty());
}

// Every name below root, files and folders, by relative path (temporaries included).
std::vector<std::string> NamesBelow(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(e.path(), root).generic_string());
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(PackExtract, AFileThatCannotBeWrittenIsNamedWithItsReason) {
    // A folder stands where index.html goes: it is named with the system's reason, the
    // folder stays, the other records are written and no temporary file is left.
    const fs::path out = Dir() / "dest";
    // The folder has a child, so it is not empty and a plain remove or rename can't make room for
    // the file.
    fs::create_directories(out / "www" / "index.html" / "inside");
    PackPtr pack(nullptr, nullptr, kAskOnErrors);
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 7);
    EXPECT_EQ(pack->ops->ExtractAll(pack.get(), U(out), kOnThisThread), 6);
    ASSERT_EQ(Boxes().size(), 1u);
    // The system's own text: "Is a directory" on Linux, "Access denied" on Windows.
    const std::u16string named = kMsgExtraction + std::u16string(u"\\www\\index.html: ");
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The reason after the prefix depends on the system, so the next check just asks that there is
    // one.
    EXPECT_EQ(Boxes()[0].text.rfind(named, 0), 0u) << Utf16ToUtf8(Boxes()[0].text);
    EXPECT_GT(Boxes()[0].text.size(), named.size());
    EXPECT_TRUE(fs::is_directory(out / "www" / "index.html" / "inside"));
    EXPECT_EQ(ReadFile(out / "www" / "big.bin"), files_.back().second);
    // The whole tree is compared, so a leftover temporary would fail the test under whatever name
    // it had.
    EXPECT_EQ(
        NamesBelow(out),
        (std::vector<std::string>{
            "www", "www/big.bin", "www/css", "www/css/main.css", "www/empty.txt", "www/img",
            "www/img/deep", "www/img/deep/logo.png", "www/index.html", "www/index.html/inside"}));
}

TEST_F(PackExtract, AFileInPartsIsWrittenWholeOrNotAtAll) {
    // big.bin is stored in three parts. A damaged last part (its CRC), a damaged middle
    // stream and a missing middle part: the good file already at its name stays as it was,
    // and nothing else is left of the failed one.
    const std::size_t first = RecordOf(raw_, u"\\www\\big.bin", 1);
    // The damages below address the parts as k, k + 1 and k + 2, which is right as long as the
    // three records stand next to each other.
    ASSERT_EQ(raw_.records[first + 2].partNumber, 3u);
    struct Case {
        const char* name;
        void (*damage)(RawPack&, std::size_t);
        std::u16string message;
    } cases[] = {
        {"last part's CRC",
         [](RawPack& raw, std::size_t k) {
             char16_t& c = raw.records[k + 2].crc[0];
             c = c == u'0' ? u'1' : u'0';
         },
         kMsgCrcMismatch + std::u16string(u"\\www\\big.bin")},
        {"first stream", [](RawPack& raw, std::size_t k) { raw.records[k].stream[2] ^= 0x7f; },
         kMsgExtraction + std::u16string(u"\\www\\big.bin")},
        {"middle stream", [](RawPack& raw, std::size_t k) { raw.records[k + 1].stream[2] ^= 0x7f; },
         kMsgExtraction + std::u16string(u"\\www\\big.bin")},
        {"middle part missing",
         [](RawPack& raw, std::size_t k) {
             // Erasing k + 1 leaves parts 1 and 3, each intact with a matching CRC. The gap in the
             // numbering is the sole sign that the file is incomplete.
             raw.records.erase(raw.records.begin() + static_cast<std::ptrdiff_t>(k) + 1);
         },
         kMsgExtraction + std::u16string(u"\\www\\big.bin")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = Dir() / "dest";
        fs::remove_all(out);
        WriteFile(out / "www" / "big.bin", "good");
        RawPack raw = raw_;
        c.damage(raw, first);
        // Removing a record shifts what follows it, so the pack is laid out again before it is
        // turned into bytes.
        raw.Layout();
        const std::string bytes = raw.Bytes();
        const std::size_t before = Boxes().size();
        PackPtr pack(nullptr, nullptr, kAskOnErrors);
        // The number of records is 7, or 6 in the case with a part removed, so any positive count
        // will do.
        ASSERT_GT(Catch(pack.get(), bytes), 0);
        // The result is not compared because it depends on the case: a CRC mismatch ends the run,
        // while the other damages let it go on.
        pack->ops->ExtractAll(pack.get(), U(out), kOnThisThread);
        // One box for the file, however many of its parts were lost with it.
        ASSERT_EQ(Boxes().size(), before + 1);
        EXPECT_EQ(Boxes().back().text, c.message);
        EXPECT_EQ(ReadFile(out / "www" / "big.bin"), "good");
        // A leftover would be a dot name inside a folder, such as www/.x. None of the site's own
        // names begin with a dot.
        for (const std::string& name : NamesBelow(out))
            EXPECT_EQ(name.find("/."), std::string::npos) << name;
    }
}

}  // namespace
}  // namespace fernhollow::test
