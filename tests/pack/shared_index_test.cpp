// Faults targeted: an object over a lasting image's shared index that copies the records
// or keys all the same, or that writes into them (a mark, a cached entry, a build, another
// open seen by other objects); shared reads that differ from full ones (records, keys,
// item and progress calls, totals, messages); an image that is not declared, that is
// withdrawn, or that differs from the declared one taking the shared index; objects on
// many threads at once over one image racing on the shared index.

#include <atomic>
#include <thread>

#include "pack/pack_test_access.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

thread_local std::vector<std::pair<std::int32_t, std::u16string>> tItems;
void RecordItem(std::int32_t index, const std::u16string& path) {
    tItems.emplace_back(index, path);
}

thread_local std::vector<std::pair<float, std::uint64_t>> tProgress;
void RecordProgress(float percent, std::uint64_t position) {
    tProgress.emplace_back(percent, position);
}

class PackSharedIndex : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        files_ = {{"index.html", "<p>index</p>"},
                  {"css/main.css", "body{}"},
                  {"img/logo.png", NoiseBytes(3000)},
                  {"big.bin", NoiseBytes(1048576 * 3 / 2, 5)}};  // two parts at 1 MiB
        for (const auto& [name, data] : files_) WriteFile(Dir() / "site" / "www" / name, data);
        // A last record whose key index.html owns already. It is added by hand: on a file
        // system that folds case the two names would be one file.
        const std::pair<std::string, std::string> twin = {"Index.HTML",
                                                          "the same key as index.html"};
        raw_ = RawPack::Parse(ReadFile(BuildPack(Dir() / "site" / "www")));
        raw_.Add(U("\\www\\" + twin.first), twin.second);
        raw_.Layout();
        image_ = raw_.Bytes();
        raw_ = RawPack::Parse(image_);
        files_.push_back(twin);
        header_ = HeaderOf(image_);
        ShareImageIndex(Image(image_), Size(image_));
    }
    void TearDown() override {
        StopSharingImageIndex(Image(image_), Size(image_));
        PackTest::TearDown();
    }
    static const std::uint8_t* Image(const std::string& bytes) {
        return reinterpret_cast<const std::uint8_t*>(bytes.data());
    }
    static std::int32_t Size(const std::string& bytes) {
        return static_cast<std::int32_t>(bytes.size());
    }
    static std::int32_t Catch(PackArchive* pack, const std::string& bytes) {
        return pack->ops->CatchPack(pack, Image(bytes), Size(bytes), kOnThisThread);
    }
    // Catches the declared image; the first catch of a test reads it whole and publishes.
    void CatchShared(PackArchive* pack) {
        ASSERT_EQ(Catch(pack, image_), static_cast<std::int32_t>(raw_.records.size()));
        ASSERT_NE(FindSharedIndex(Image(image_), Size(image_), header_), nullptr);
    }
    std::string Entry(PackArchive* pack, const std::u16string& path) {
        EntryHandle* handle = pack->ops->OpenEntry(pack, path);
        if (handle == nullptr)
            return "<none>";
        std::string bytes(reinterpret_cast<const char*>(handle->data),
                          static_cast<std::size_t>(handle->size));
        pack->ops->CloseEntry(pack, handle);
        return bytes;
    }

    std::vector<std::pair<std::string, std::string>> files_;
    std::string image_;
    RawPack raw_;
    PackHeader header_{};
};

TEST_F(PackSharedIndex, ASharedReadIsAFullReadWithoutACopy) {
    PackPtr first(RecordItem);
    tItems.clear();
    CatchShared(first.get());
    const auto fullItems = tItems;
    ASSERT_EQ(fullItems.size(), raw_.records.size() - 2);  // two parts, one key owned twice
    PackPtr second(RecordItem);
    tItems.clear();
    ASSERT_EQ(Catch(second.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_EQ(tItems, fullItems);
    EXPECT_EQ(second->ops->TotalBytes(second.get()), first->ops->TotalBytes(first.get()));
    // The same records, not a copy of them, and the same keys.
    EXPECT_EQ(Object(second)->entryList.data(), Object(first)->entryList.data());
    EXPECT_EQ(Object(second)->entryMap.size(), Object(first)->entryMap.size());
    EXPECT_EQ(Object(second)->entryMap.at(u"WWWINDEX.HTML").index,
              Object(first)->entryMap.at(u"WWWINDEX.HTML").index);
    for (const auto& [name, data] : files_) {
        SCOPED_TRACE(name);
        if (name != "Index.HTML") {  // its key belongs to index.html
            EXPECT_EQ(Entry(second.get(), U("www/" + name)), data);
        }
    }
    EXPECT_EQ(second->ops->ExtractedCount(second.get()), 2);  // big.bin's two parts, last
    // Fetching entries changed no record: still the shared ones. The cache is the
    // second object's own.
    EXPECT_EQ(Object(second)->entryList.data(), Object(first)->entryList.data());
    EXPECT_TRUE(std::as_const(Object(second)->entryMap).at(u"WWWINDEX.HTML").data);
    EXPECT_FALSE(std::as_const(Object(first)->entryMap).at(u"WWWINDEX.HTML").data);
}

// Marks, a build and another open change an object's index: it copies or replaces it,
// and the shared index that the other objects see stays as it was read.
TEST_F(PackSharedIndex, AChangedObjectLeavesTheSharedIndexAlone) {
    PackPtr reader;
    CatchShared(reader.get());
    const IndexRecord* shared = Object(reader)->entryList.data();
    const PackBytes images = Object(reader)->entryList.Images();
    const std::string records(reinterpret_cast<const char*>(images.get()),
                              Object(reader)->entryList.size() * kPackEntrySize);
    auto unchanged = [&] {
        PackPtr later;
        EXPECT_EQ(Catch(later.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
        EXPECT_EQ(Object(later)->entryList.data(), shared);
        EXPECT_EQ(
            std::memcmp(Object(later)->entryList.Images().get(), records.data(), records.size()),
            0);
        EXPECT_EQ(Entry(later.get(), u"www\\css\\main.css"), "body{}");
    };

    PackPtr marking;
    ASSERT_EQ(Catch(marking.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_EQ(marking->ops->SelectEntry(marking.get(), u"\\www\\big.bin"), 1);
    EXPECT_NE(Object(marking)->entryList.data(), shared);
    std::size_t marked = 0;
    for (const IndexRecord& entry : Object(marking)->entryList) marked += entry.selected;
    EXPECT_EQ(marked, 2u);
    // OpenEntry takes the marked records along, as on an object of its own.
    EXPECT_EQ(Entry(marking.get(), u"www/index.html"), "<p>index</p>");
    EXPECT_EQ(marking->ops->ExtractedCount(marking.get()), 3);
    EXPECT_TRUE(std::as_const(Object(marking)->entryMap).at(u"WWWBIG.BIN").data);
    for (const IndexRecord& entry : Object(marking)->entryList) EXPECT_EQ(entry.selected, 0u);
    unchanged();

    PackPtr building;
    ASSERT_EQ(Catch(building.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
    WriteFile(Dir() / "other" / "only.txt", "only");
    building->ops->AddFolder(building.get(), U((Dir() / "other").string()), u"*.*", 9, kRecursive,
                             kOnThisThread);
    building->ops->CreatePack(building.get(), U((Dir() / "other.pack").string()), kOnThisThread, 1);
    ASSERT_EQ(Object(building)->entryList.size(), 1u);
    EXPECT_EQ(PackEntryPath(Object(building)->entryList[0]), u"\\other\\only.txt");
    unchanged();

    PackPtr reopening;
    ASSERT_EQ(Catch(reopening.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
    ASSERT_EQ(reopening->ops->OpenPack(reopening.get(), U((Dir() / "other.pack").string()),
                                       kOnThisThread),
              1);
    EXPECT_EQ(Entry(reopening.get(), u"\\other\\only.txt"), "only");
    EXPECT_EQ(Entry(reopening.get(), u"\\www\\index.html"), "<none>");
    unchanged();
}

// A progress callback on an object over the shared index is told of every record, as on
// a full read: the on-demand extraction walks the whole index for it.
TEST_F(PackSharedIndex, ProgressCallsAreThoseOfAFullRead) {
    auto progressOf = [&](bool declared) {
        if (!declared)
            StopSharingImageIndex(Image(image_), Size(image_));
        PackPtr pack(nullptr, RecordProgress);
        EXPECT_EQ(Catch(pack.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
        EXPECT_EQ(FindSharedIndex(Image(image_), Size(image_), header_) != nullptr, declared);
        tProgress.clear();
        EXPECT_EQ(Entry(pack.get(), u"www/img/logo.png"), files_[2].second);
        if (!declared)
            ShareImageIndex(Image(image_), Size(image_));
        return tProgress;
    };
    PackPtr first;
    CatchShared(first.get());
    const auto shared = progressOf(true);
    EXPECT_EQ(shared.size(), raw_.records.size() + 1);  // one per record, then the end
    EXPECT_EQ(shared, progressOf(false));
}

// Only a declared image shares its index, and only while it is declared; an image at
// another address reads its own index, with the full read's fatal messages.
TEST_F(PackSharedIndex, OtherImagesAreReadInFull) {
    PackPtr first;
    CatchShared(first.get());
    const std::string copy = image_;  // the same bytes, not declared
    PackPtr fromCopy;
    ASSERT_EQ(Catch(fromCopy.get(), copy), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_NE(Object(fromCopy)->entryList.data(), Object(first)->entryList.data());
    EXPECT_EQ(Entry(fromCopy.get(), u"www\\index.html"), "<p>index</p>");

    // Declared twice, withdrawn once: still shared; withdrawn again: read in full, while
    // the objects that refer to the forgotten index keep it.
    ShareImageIndex(Image(image_), Size(image_));
    StopSharingImageIndex(Image(image_), Size(image_));
    PackPtr stillShared;
    ASSERT_EQ(Catch(stillShared.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_EQ(Object(stillShared)->entryList.data(), Object(first)->entryList.data());
    StopSharingImageIndex(Image(image_), Size(image_));
    PackPtr afterwards;
    ASSERT_EQ(Catch(afterwards.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_NE(Object(afterwards)->entryList.data(), Object(first)->entryList.data());
    first->ops->FreePack(first.pack);
    first.pack = nullptr;
    EXPECT_EQ(Entry(stillShared.get(), u"www/css/main.css"), "body{}");
    ShareImageIndex(Image(image_), Size(image_));  // for TearDown

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string otherIndex = image_;  // the same header, other index bytes
    otherIndex[header_.indexOffset + 7] ^= 0x21;
    const std::string cut = image_.substr(0, image_.size() - 1);  // the index ends outside
    for (const std::string* bytes : {&std::as_const(otherIndex), &cut}) {
        EXPECT_EXIT(
            {
                SetMessageBoxBackend(nullptr);
                PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
                CatchShared(pack);
                Catch(pack, *bytes);
                std::fprintf(stderr, "returned\n");
            },
            ::testing::ExitedWithCode(0), FatalPattern(kMsgIndexDecompress));
    }
}

// An image with the shared index but a damaged record: the damage is met and reported
// as on a full read, since only the index is shared.
TEST_F(PackSharedIndex, DamagedStreamsBehindASharedIndexAreStillReported) {
    std::string damaged = image_;
    for (const RawRecord& record : raw_.records) {
        if (record.path == u"\\www\\css\\main.css")
            damaged[record.startOffset + 2] ^= 0x55;
    }
    ShareImageIndex(Image(damaged), Size(damaged));
    PackPtr first;
    ASSERT_EQ(Catch(first.get(), damaged), static_cast<std::int32_t>(raw_.records.size()));
    PackPtr loud(nullptr, nullptr, kAskOnErrors);
    boxes_.QueueAnswer(MessageBoxAnswer::Yes);
    ASSERT_EQ(Catch(loud.get(), damaged), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_EQ(Object(loud)->entryList.data(), Object(first)->entryList.data());
    EXPECT_EQ(Entry(loud.get(), u"www\\css\\main.css"), "<none>");
    ASSERT_EQ(Boxes().size(), 1u);
    const std::u16string text = Boxes()[0].text;
    EXPECT_TRUE(text == kMsgExtraction + std::u16string(u"\\www\\css\\main.css") ||
                text == kMsgCrcMismatch + std::u16string(u"\\www\\css\\main.css"))
        << Utf16ToUtf8(text);
    EXPECT_EQ(Entry(loud.get(), u"www\\index.html"), "<p>index</p>");
    StopSharingImageIndex(Image(damaged), Size(damaged));
}

// Many objects on many threads over one image, each reading every entry, some marking
// (which copies) and the first ones racing to publish (run under ThreadSanitizer too).
TEST_F(PackSharedIndex, ManyObjectsOnManyThreads) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 40;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
                if (Catch(pack, image_) != static_cast<std::int32_t>(raw_.records.size()))
                    ++wrong;
                if (t % 4 == 0 && pack->ops->SelectEntry(pack, u"www\\big.bin") != 1)
                    ++wrong;
                for (const auto& [name, data] : files_) {
                    if (name != "Index.HTML" && Entry(pack, U("www/" + name)) != data)
                        ++wrong;
                }
                pack->ops->FreePack(pack);
            }
        });
    }
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_NE(FindSharedIndex(Image(image_), Size(image_), header_), nullptr);
}

}  // namespace
}  // namespace fernhollow::test
