// Faults targeted: wrong size texts and rounding in the accessors, handles sharing bytes
// with the cache or each other, ResetPack leaving (or double-freeing) cached blocks.
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

// The unit is picked from the whole number and the decimals grow with it: none for kb (1536 is cut
// to 1), two for mb, four for gb, six from tb up. One byte below 2^30 therefore stays in mb
// although its text rounds to 1024.00. The value is read as signed, so 2^63 and above are negative
// and come out as plain bytes.
TEST(PackObject, PackOffsetTextTable) {
    struct Row {
        std::uint64_t value;
        const char16_t* text;
    };
    const Row rows[] = {
        {0, u"0bytes"},
        {1, u"1bytes"},
        {1023, u"1023bytes"},
        {1024, u"1 kb"},
        {1536, u"1 kb"},
        {1048575, u"1023 kb"},
        {1048576, u"1.00 mb"},
        {1841017, u"1.76 mb"},
        {(1ull << 30) - 1, u"1024.00 mb"},  // single precision rounds up to 1024
        {1ull << 30, u"1.0000 gb"},
        {5000000000ull, u"4.6566 gb"},
        {1ull << 40, u"1.000000 tb"},
        {(1ull << 40) + (1ull << 39), u"1.500000 tb"},
        {1ull << 50, u"1.000000 pb"},
        {3ull << 60, u"3.000000 eb"},
        {1ull << 63, u"-9223372036854775808bytes"},  // taken as a signed value
        {~0ull, u"-1bytes"},
    };
    PackPtr pack;
    for (const Row& row : rows) {
        // The counter is stored straight into the object, which reaches sizes no test pack could
        // have.
        Object(pack)->packOffset.store(row.value);
        EXPECT_EQ(pack->ops->PackOffsetText(pack.get()), row.text) << row.value;
    }
}

// The percentage is totalBytes times percentScale, rounded to the nearest integer with ties going
// to the even one: 0.5 gives 0, 1.5 and 2.5 both give 2, and 3 x 100/7 = 42.86 gives 43. A product
// too large for 32 bits gives the smallest int32 value.
TEST(PackObject, ProgressPercentRoundsHalvesToEven) {
    struct Row {
        std::uint64_t total;
        double scale;
        std::int32_t percent;
    };
    const Row rows[] = {
        {0, 0.0, 0},        {1, 0.5, 0},
        {1, 1.5, 2},        {1, 2.5, 2},
        {1, 3.5, 4},        {200, 0.5, 100},
        {3, 100.0 / 7, 43}, {1ull << 63, 1.0, std::numeric_limits<std::int32_t>::min()},
    };
    PackPtr pack;
    for (const Row& row : rows) {
        Object(pack)->totalBytes.store(row.total);
        Object(pack)->percentScale.store(row.scale);
        EXPECT_EQ(pack->ops->ProgressPercent(pack.get()), row.percent)
            << row.total << " x " << row.scale;
    }
}

// With no index loaded, lookups by path and by number must both miss: record 0 is already out of
// range.
TEST(PackObject, NewObjectAccessorsAreEmpty) {
    PackPtr pack;
    PackArchive* p = pack.get();
    EXPECT_EQ(p->ops->ProgressPercent(p), 0);
    EXPECT_EQ(p->ops->LastFileIndex(p), 0);
    EXPECT_EQ(p->ops->FileCount(p), 0);
    EXPECT_EQ(p->ops->PackOffset(p), 0u);
    EXPECT_EQ(p->ops->TotalBytes(p), 0u);
    EXPECT_EQ(p->ops->ExtractedCount(p), 0);
    EXPECT_EQ(p->ops->LastFileName(p), u"");
    EXPECT_EQ(p->ops->PackOffsetText(p), u"0bytes");
    EXPECT_EQ(p->ops->OpenEntry(p, u"\\www\\index.html"), nullptr);
    EXPECT_EQ(p->ops->SelectEntry(p, u"\\www\\index.html"), 0);
    EXPECT_EQ(p->ops->SelectEntryAt(p, 0), 0);
    EXPECT_EQ(p->ops->OpenEntryAt(p, 0), nullptr);
}

// A failed OpenEntry returns null, so callers may pass its result on unchecked; CloseEntry answers
// 0 here and 1 for a real handle.
TEST(PackObject, NullHandleOperations) {
    PackPtr pack;
    EXPECT_EQ(pack->ops->EntryHandleData(pack.get(), nullptr), nullptr);
    EXPECT_EQ(pack->ops->EntryHandleSize(pack.get(), nullptr), 0);
    EXPECT_EQ(pack->ops->CloseEntry(pack.get(), nullptr), 0);
}

// Created without PackPtr so that the result of FreePack itself can be checked.
TEST(PackObject, FreePackOfAnUnusedObject) {
    PackArchive* pack = NewPackArchive(nullptr, nullptr, kAskOnErrors);
    ASSERT_NE(pack, nullptr);
    EXPECT_EQ(pack->ops->FreePack(pack), 0);
}

// Packs two small files and keeps the pack's bytes in image_. CatchPack stores the pointer it is
// given, so image_ must stay unchanged and alive while an object uses it.
class PackObjectFiles : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        WriteFile(Dir() / "site" / "www" / "index.html", "<p>index</p>");
        WriteFile(Dir() / "site" / "www" / "app.js", "let x = 1;");
        image_ = ReadFile(BuildPack(Dir() / "site" / "www"));
    }
    const std::uint8_t* Image() const {
        return reinterpret_cast<const std::uint8_t*>(image_.data());
    }
    std::int32_t ImageSize() const { return static_cast<std::int32_t>(image_.size()); }
    std::string image_;
};

// Both handles come from one cached block, so a write through one must show neither in the other
// nor in the cache.
TEST_F(PackObjectFiles, HandlesHoldSeparateCopies) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 2);
    EntryHandle* a = pack->ops->OpenEntry(pack.get(), u"www\\index.html");
    EntryHandle* b = pack->ops->OpenEntry(pack.get(), u"www\\index.html");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(pack->ops->EntryHandleSize(pack.get(), a), 12);
    EXPECT_NE(pack->ops->EntryHandleData(pack.get(), a), pack->ops->EntryHandleData(pack.get(), b));
    pack->ops->EntryHandleData(pack.get(), a)[0] = 'X';
    EXPECT_EQ(b->data[0], '<');
    // The map is keyed by the path without separators and in upper case.
    EXPECT_EQ(Object(pack)->entryMap.at(u"WWWINDEX.HTML").data.get()[0], '<');
    EXPECT_EQ(pack->ops->CloseEntry(pack.get(), a), 1);
    EXPECT_EQ(pack->ops->CloseEntry(pack.get(), b), 1);
    // CloseEntry leaves the cache: a third handle copies from it.
    EntryHandle* c = pack->ops->OpenEntry(pack.get(), u"WWW/INDEX.HTML");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c->data), 12), "<p>index</p>");
    pack->ops->CloseEntry(pack.get(), c);
}

// ResetPack drops the entries, the cached data, the counters and the pending requests, but not the
// total, the image pointer, the quiet flag or the patterns.
TEST_F(PackObjectFiles, ResetPackClearsTheObjectButKeepsItsSettings) {
    PackPtr pack;
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 2);
    ASSERT_EQ(pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread), 2);
    pack->ops->AddFolder(pack.get(), U(Dir() / "site"), u"*.*", 9, kRecursive, kOnThisThread);
    // Read after the scan, so the check below compares with whatever total the load and the scan
    // left.
    const std::uint64_t total = pack->ops->TotalBytes(pack.get());
    EXPECT_EQ(pack->ops->ResetPack(pack.get()), 0);
    // The image pointer survives the reset, but without records nothing can be looked up in it.
    EXPECT_EQ(pack->ops->OpenEntry(pack.get(), u"www\\index.html"), nullptr);
    EXPECT_TRUE(Object(pack)->entryList.empty());
    EXPECT_TRUE(Object(pack)->entryMap.empty());
    EXPECT_EQ(pack->ops->FileCount(pack.get()), 0);
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 0);
    EXPECT_EQ(pack->ops->PackOffset(pack.get()), 0u);
    EXPECT_EQ(pack->ops->TotalBytes(pack.get()), total);  // kept
    EXPECT_EQ(Object(pack)->packImage, Image());          // kept
    EXPECT_EQ(Object(pack)->quiet, 1);
    EXPECT_EQ(Object(pack)->openRequest.image, nullptr);
    EXPECT_TRUE(Object(pack)->scanRequest.folder.empty());
    EXPECT_FALSE(Object(pack)->patternList.empty());  // kept
    // An index read again brings the entries back.
    ASSERT_EQ(pack->ops->CatchPack(pack.get(), Image(), ImageSize(), kOnThisThread), 2);
    EntryHandle* h = pack->ops->OpenEntry(pack.get(), u"www\\app.js");
    ASSERT_NE(h, nullptr);
    pack->ops->CloseEntry(pack.get(), h);
}

}  // namespace
}  // namespace fernhollow::test
