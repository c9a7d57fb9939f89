// Faults targeted: a second CatchPack of an image that differs from the one whose index
// is shared (in its header, its index bytes or its size) taking the shared index anyway;
// shared reads that differ from full ones (records, keys, item calls, totals, messages);
// objects on many threads at once over one image racing on the shared index.
#include "pack/shared_index.h"

#include <atomic>
#include <thread>

#include "pack/pack_internal.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

thread_local std::vector<std::pair<std::int32_t, std::u16string>> tItems;
void RecordItem(std::int32_t index, const std::u16string& path) {
    tItems.emplace_back(index, path);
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
        // Nothing published before this test's first read: then that read must publish.
        nothingPublished_ = PublishedSharedIndex() == nullptr;
    }
    static std::int32_t Catch(PackArchive* pack, const std::string& bytes) {
        return pack->ops->CatchPack(pack, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    static_cast<std::int32_t>(bytes.size()), kOnThisThread);
    }
    // Catches the image (the first time: a full read that publishes) and checks it is
    // the one shared when this process had published nothing before.
    void CatchFirst(PackArchive* pack) {
        ASSERT_EQ(Catch(pack, image_), static_cast<std::int32_t>(raw_.records.size()));
        if (nothingPublished_) {
            ASSERT_NE(FindSharedIndex(header_, reinterpret_cast<const std::uint8_t*>(
                                                   image_.data() + header_.indexOffset)),
                      nullptr);
        }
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
    bool nothingPublished_ = false;
};

TEST_F(PackSharedIndex, ASharedReadIsAFullRead) {
    PackPtr first(RecordItem);
    tItems.clear();
    CatchFirst(first.get());
    const auto fullItems = tItems;
    ASSERT_EQ(fullItems.size(), raw_.records.size() - 2);  // two parts, one key owned twice
    PackPtr second(RecordItem);
    tItems.clear();
    ASSERT_EQ(Catch(second.get(), image_), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_EQ(tItems, fullItems);
    EXPECT_EQ(second->ops->TotalBytes(second.get()), first->ops->TotalBytes(first.get()));
    ASSERT_EQ(second->entryList.size(), first->entryList.size());
    EXPECT_EQ(std::memcmp(second->entryList.data(), first->entryList.data(),
                          first->entryList.size() * sizeof(PackEntry)),
              0);
    EXPECT_EQ(second->entryMap.size(), first->entryMap.size());
    EXPECT_EQ(second->entryMap.at(u"WWWINDEX.HTML").index,
              first->entryMap.at(u"WWWINDEX.HTML").index);
    for (const auto& [name, data] : files_) {
        SCOPED_TRACE(name);
        if (name != "Index.HTML") {  // its key belongs to index.html
            EXPECT_EQ(Entry(second.get(), U("www/" + name)), data);
        }
    }
    // The second object's cache and marks are its own.
    EXPECT_TRUE(second->entryMap.at(u"WWWINDEX.HTML").data);
    EXPECT_FALSE(first->entryMap.at(u"WWWINDEX.HTML").data);
    EXPECT_EQ(second->ops->SelectEntry(second.get(), u"\\www\\big.bin"), 1);
    for (const PackEntry& entry : first->entryList) EXPECT_EQ(entry.selected, 0u);
}

// An image with the shared index but a damaged record: the damage is met and reported
// as on a full read, since only the index is shared.
TEST_F(PackSharedIndex, DamagedStreamsBehindASharedIndexAreStillReported) {
    PackPtr first;
    CatchFirst(first.get());
    std::string damaged = image_;
    for (const RawRecord& record : raw_.records) {
        if (record.path == u"\\www\\css\\main.css")
            damaged[record.startOffset + 2] ^= 0x55;
    }
    PackPtr loud(nullptr, nullptr, kAskOnErrors);
    boxes_.QueueAnswer(MessageBoxAnswer::Yes);
    ASSERT_EQ(Catch(loud.get(), damaged), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_EQ(Entry(loud.get(), u"www\\css\\main.css"), "<none>");
    ASSERT_EQ(Boxes().size(), 1u);
    const std::u16string text = Boxes()[0].text;
    EXPECT_TRUE(text == kMsgExtraction + std::u16string(u"\\www\\css\\main.css") ||
                text == kMsgCrcMismatch + std::u16string(u"\\www\\css\\main.css"))
        << Utf16ToUtf8(text);
    EXPECT_EQ(Entry(loud.get(), u"www\\index.html"), "<p>index</p>");
}

// Images that share the header but not the index bytes or the size read in full, with
// the full read's fatal messages.
TEST_F(PackSharedIndex, ImagesThatDifferFromTheSharedOneAreReadInFull) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string otherIndex = image_;  // the same header, other index bytes
    otherIndex[header_.indexOffset + 7] ^= 0x21;
    const std::string cut = image_.substr(0, image_.size() - 1);  // the index ends outside
    for (const std::string* bytes : {&std::as_const(otherIndex), &cut}) {
        EXPECT_EXIT(
            {
                SetMessageBoxBackend(nullptr);
                PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
                CatchFirst(pack);
                Catch(pack, *bytes);
                std::fprintf(stderr, "returned\n");
            },
            ::testing::ExitedWithCode(0), FatalPattern(kMsgIndexDecompress));
    }
    // A different pack of the same shape reads its own records.
    RawPack renamed = raw_;
    renamed.records[0].path = u"\\www\\renamed.css";
    const std::string renamedImage = renamed.Bytes();
    PackPtr first;
    CatchFirst(first.get());
    PackPtr second;
    ASSERT_EQ(Catch(second.get(), renamedImage), static_cast<std::int32_t>(raw_.records.size()));
    EXPECT_EQ(PackEntryPath(second->entryList[0]), u"\\www\\renamed.css");
    EXPECT_NE(second->entryMap.find(u"WWWRENAMED.CSS"), nullptr);
}

// Many objects on many threads over one image, each reading every entry (run under
// ThreadSanitizer too).
TEST_F(PackSharedIndex, ManyObjectsOnManyThreads) {
    constexpr int kThreads = 16;
    constexpr int kRounds = 40;
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
                if (Catch(pack, image_) != static_cast<std::int32_t>(raw_.records.size()))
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
    if (nothingPublished_) {
        EXPECT_NE(FindSharedIndex(header_, reinterpret_cast<const std::uint8_t*>(
                                               image_.data() + header_.indexOffset)),
                  nullptr);
    }
}

}  // namespace
}  // namespace fernhollow::test
