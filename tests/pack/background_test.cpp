// Faults targeted: slots that start a second run over a running one, runs that change
// the request of the running one, callbacks on the wrong thread, ResetPack that returns
// while a run still writes, or lets a stopped run store, extract or report its end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

// What the callbacks do: pass, or hold the run at the first call until the test says so.
enum class Hold { None, UntilRelease, UntilStop };

std::atomic<PackArchive*> gPack{nullptr};
std::atomic<Hold> gHold{Hold::None};
std::atomic<bool> gRelease{false};
std::atomic<bool> gHolding{false};
std::atomic<int> gCalls{0};
std::atomic<bool> gOnWorkerThread{true};
std::thread::id gTestThread;

void HoldIfAsked() {
    if (gCalls.fetch_add(1) != 0)
        return;
    if (std::this_thread::get_id() == gTestThread)
        gOnWorkerThread = false;
    const Hold hold = gHold.load();
    if (hold == Hold::None)
        return;
    gHolding = true;
    while (hold == Hold::UntilRelease ? !gRelease.load()
                                      : !Object(gPack.load())->stopRequested.load()) {
        std::this_thread::yield();
    }
}

void OnItem(std::int32_t, const std::u16string&) {
    HoldIfAsked();
}
void OnProgress(float, std::uint64_t) {
    if (gCalls.load() != 0 && std::this_thread::get_id() == gTestThread)
        gOnWorkerThread = false;
    HoldIfAsked();
}

// Spins (yielding) until the condition holds; fails the test after a generous bound
// instead of hanging.
template <class Condition>
bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

class PackBackground : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        gTestThread = std::this_thread::get_id();
        gHold = Hold::None;
        gRelease = false;
        gHolding = false;
        gCalls = 0;
        gOnWorkerThread = true;
        site_ = Dir() / "site" / "www";
        for (int i = 0; i < 6; ++i)
            WriteFile(site_ / ("f" + std::to_string(i) + ".txt"),
                      std::string(static_cast<std::size_t>(100 + i), 'x'));
        packPath_ = BuildPack(site_);
    }
    void Track(PackArchive* pack, Hold hold) {
        gPack = pack;
        gHold = hold;
    }
    fs::path site_;
    fs::path packPath_;
};

TEST_F(PackBackground, ScanSlotRefusesWhileRunning) {
    PackPtr pack(OnItem);
    Track(pack.get(), Hold::UntilRelease);
    ASSERT_EQ(pack->ops->AddFolder(pack.get(), U(site_), u"*.*", 9, kRecursive, kInBackground), 1);
    ASSERT_TRUE(WaitUntil([] { return gHolding.load(); }));
    // The three operations of the work slot refuse and change nothing.
    EXPECT_EQ(
        pack->ops->AddFolder(pack.get(), U(Dir()), u"*.txt", 3, kThisFolderOnly, kOnThisThread), 0);
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), U(packPath_), kOnThisThread), 0);
    EXPECT_EQ(pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>("x"), 1,
                                   kOnThisThread),
              0);
    EXPECT_EQ(Object(pack)->scanRequest.patterns, u"*.*");
    EXPECT_EQ(Object(pack)->openRequest.fileName, u"");
    // The accessors may be polled meanwhile.
    EXPECT_EQ(pack->ops->FileCount(pack.get()), 1);
    EXPECT_EQ(pack->ops->LastFileIndex(pack.get()), 0);
    EXPECT_FALSE(pack->ops->LastFileName(pack.get()).empty());
    gRelease = true;
    ASSERT_TRUE(WaitUntil([&] { return !Object(pack)->workThread.running.load(); }));
    EXPECT_EQ(pack->ops->FileCount(pack.get()), 6);
    EXPECT_EQ(pack->ops->TotalBytes(pack.get()), 615u);
    EXPECT_TRUE(gOnWorkerThread.load());
    // Idle again: the slot takes a new run.
    EXPECT_EQ(pack->ops->AddFolder(pack.get(), U(site_), u"*.*", 9, kRecursive, kOnThisThread), 12);
}

TEST_F(PackBackground, BuildAndExtractInTheBackground) {
    PackPtr pack(nullptr, OnProgress);
    Track(pack.get(), Hold::UntilRelease);
    pack->ops->AddFolder(pack.get(), U(site_), u"*.*", 9, kRecursive, kOnThisThread);
    const fs::path out = Dir() / "bg.pack";
    ASSERT_EQ(pack->ops->CreatePack(pack.get(), U(out), kInBackground, 1), 1);
    ASSERT_TRUE(WaitUntil([] { return gHolding.load(); }));
    EXPECT_EQ(pack->ops->CreatePack(pack.get(), U(Dir() / "other.pack"), kInBackground, 1), 0);
    EXPECT_EQ(pack->ops->CreatePackSelected(pack.get(), U(Dir() / "other.pack"), kOnThisThread, 1),
              0);
    EXPECT_EQ(Object(pack)->buildRequest.packName, U(out));
    EXPECT_GT(pack->ops->PackOffset(pack.get()), kPackHeaderSize);
    gRelease = true;
    ASSERT_TRUE(WaitUntil([] { return gCalls.load() == 7; }));  // six records and the end
    ASSERT_TRUE(WaitUntil([&] { return !Object(pack)->buildThread.running.load(); }));
    EXPECT_EQ(fs::file_size(out), pack->ops->PackOffset(pack.get()));
    EXPECT_EQ(pack->ops->ProgressPercent(pack.get()), 100);
    EXPECT_FALSE(fs::exists(Dir() / "other.pack"));
    EXPECT_TRUE(gOnWorkerThread.load());

    // Extraction in its own slot.
    gCalls = 0;
    gHolding = false;
    gRelease = false;
    ASSERT_EQ(pack->ops->OpenPack(pack.get(), U(out), kOnThisThread), 6);
    ASSERT_EQ(pack->ops->ExtractAll(pack.get(), U(Dir() / "x"), kInBackground), 1);
    ASSERT_TRUE(WaitUntil([] { return gHolding.load(); }));
    for (std::int32_t slot = 5; slot <= 9; ++slot) {
        std::int32_t result = -1;
        switch (slot) {
            case 5:
                result = pack->ops->Extract(pack.get(), U(Dir() / "y"), kOnThisThread, kAllEntries,
                                            kToDisk);
                break;
            case 6:
                result = pack->ops->ExtractAll(pack.get(), U(Dir() / "y"), kInBackground);
                break;
            case 7:
                result = pack->ops->ExtractSelected(pack.get(), U(Dir() / "y"), kOnThisThread);
                break;
            case 8:
                result = pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread);
                break;
            default:
                result = pack->ops->ExtractSelectedToMemory(pack.get(), kInBackground);
                break;
        }
        EXPECT_EQ(result, 0) << slot;
    }
    EXPECT_EQ(pack->ops->OpenEntry(pack.get(), u"www\\f1.txt"), nullptr);  // extract slot busy
    EXPECT_EQ(Object(pack)->extractRequest.destination, Backslashed(Dir() / "x"));
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 1);
    gRelease = true;
    ASSERT_TRUE(WaitUntil([] { return gCalls.load() == 7; }));
    ASSERT_TRUE(WaitUntil([&] { return !Object(pack)->extractThread.running.load(); }));
    EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 6);
    EXPECT_EQ(ReadFile(Dir() / "x" / "www" / "f5.txt"), std::string(105, 'x'));
    EXPECT_FALSE(fs::exists(Dir() / "y"));
}

std::atomic<int> gItemsSeen{0};
std::atomic<bool> gItemOnTestThread{false};
void CountItem(std::int32_t, const std::u16string&) {
    if (std::this_thread::get_id() == gTestThread)
        gItemOnTestThread = true;
    ++gItemsSeen;
}

TEST_F(PackBackground, ThreadedOpenReturnsZeroAndCallsBackOnItsThread) {
    gItemsSeen = 0;
    gItemOnTestThread = false;
    PackPtr pack(CountItem);
    EXPECT_EQ(pack->ops->OpenPack(pack.get(), U(packPath_), kInBackground), 0);
    ASSERT_TRUE(WaitUntil(
        [&] { return gItemsSeen.load() == 6 && !Object(pack)->workThread.running.load(); }));
    EXPECT_FALSE(gItemOnTestThread.load());
    EXPECT_EQ(Object(pack)->entryList.size(), 6u);
    const std::string image = ReadFile(packPath_);
    EXPECT_EQ(pack->ops->CatchPack(pack.get(), reinterpret_cast<const std::uint8_t*>(image.data()),
                                   static_cast<std::int32_t>(image.size()), kInBackground),
              0);
    ASSERT_TRUE(WaitUntil(
        [&] { return gItemsSeen.load() == 12 && !Object(pack)->workThread.running.load(); }));
    EXPECT_EQ(Object(pack)->packImage, reinterpret_cast<const std::uint8_t*>(image.data()));
    pack->ops->ResetPack(pack.get());  // the image goes before the object does
}

std::size_t FilesBelow(const fs::path& root) {
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        files += entry.is_regular_file();
    return files;
}

TEST_F(PackBackground, ResetPackEndsAnExtraction) {
    // On several jobs the workers put files in place ahead of the walk: those past the
    // record where the run stopped are removed again.
    for (const std::int32_t jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        gCalls = 0;
        gHolding = false;
        PackPtr pack(nullptr, OnProgress);
        BuildSettings settings;
        settings.jobs = jobs;
        SetBuildSettings(pack.get(), settings);
        Track(pack.get(), Hold::UntilStop);
        // A destination that is there already: workers write ahead only into one that is.
        const fs::path out = Dir() / ("x" + std::to_string(jobs));
        fs::create_directories(out);
        ASSERT_EQ(pack->ops->OpenPack(pack.get(), U(packPath_), kOnThisThread), 6);
        ASSERT_EQ(pack->ops->ExtractAll(pack.get(), U(out), kInBackground), 1);
        ASSERT_TRUE(WaitUntil([] { return gHolding.load(); }));
        // Time for the workers to place what they read (they need not: files may stay theirs).
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (jobs > 1 && FilesBelow(out) < 6 && std::chrono::steady_clock::now() < settle)
            std::this_thread::yield();
        EXPECT_EQ(pack->ops->ResetPack(pack.get()), 0);
        // The run stopped after its first record: no more files, no final progress call.
        EXPECT_EQ(gCalls.load(), 1);
        EXPECT_FALSE(Object(pack)->extractThread.running.load());
        EXPECT_EQ(FilesBelow(out), 1u);
        EXPECT_TRUE(Object(pack)->entryList.empty());
        EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), 0);
        // The object works again after the reset.
        gHold = Hold::None;
        ASSERT_EQ(pack->ops->OpenPack(pack.get(), U(packPath_), kOnThisThread), 6);
        EXPECT_EQ(pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread), 6);
    }
}

TEST_F(PackBackground, ResetPackEndsABuild) {
    PackPtr pack(nullptr, OnProgress);
    Track(pack.get(), Hold::UntilStop);
    pack->ops->AddFolder(pack.get(), U(site_), u"*.*", 9, kRecursive, kOnThisThread);
    const fs::path out = Dir() / "cut.pack";
    ASSERT_EQ(pack->ops->CreatePack(pack.get(), U(out), kInBackground, 1), 1);
    ASSERT_TRUE(WaitUntil([] { return gHolding.load(); }));
    EXPECT_EQ(pack->ops->ResetPack(pack.get()), 0);
    EXPECT_EQ(gCalls.load(), 1);
    EXPECT_FALSE(Object(pack)->packFile.valid());
    EXPECT_FALSE(Object(pack)->rawBuffer);
    EXPECT_EQ(pack->ops->FileCount(pack.get()), 0);
    // The file stays as far as it got: the placeholder header and one stream.
    const std::string bytes = ReadFile(out);
    ASSERT_GT(bytes.size(), kPackHeaderSize);
    EXPECT_EQ(bytes.substr(0, kPackHeaderSize), std::string(kPackHeaderSize, '\0'));
    EXPECT_LT(bytes.size(), fs::file_size(packPath_));
}

TEST_F(PackBackground, ResetPackEndsAScan) {
    PackPtr pack(OnItem);
    Track(pack.get(), Hold::UntilStop);
    ASSERT_EQ(pack->ops->AddFolder(pack.get(), U(site_), u"*.*", 9, kRecursive, kInBackground), 1);
    ASSERT_TRUE(WaitUntil([] { return gHolding.load(); }));
    EXPECT_EQ(pack->ops->ResetPack(pack.get()), 0);
    EXPECT_EQ(gCalls.load(), 1);
    EXPECT_EQ(pack->ops->FileCount(pack.get()), 0);
    EXPECT_EQ(pack->ops->LastFileName(pack.get()), u"");
    EXPECT_FALSE(Object(pack)->workThread.running.load());
}

}  // namespace
}  // namespace fernhollow::test
