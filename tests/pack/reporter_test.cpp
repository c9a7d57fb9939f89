// Faults targeted: wrong box titles, texts or buttons; continuable errors that stop the
// work, show a box on a quiet object, or end the process on Yes; fatal errors that return
// or exit with another code; the object not released before the process ends.
#include <chrono>
#include <thread>

#include "pack/pack_test_access.h"
#include "pack_test_support.h"
#include "platform/shutdown.h"

namespace fernhollow::test {
namespace {

// The pattern of one box as PrintBoxesAtShutdown writes it.
std::string BoxPattern(const std::u16string& title, const std::u16string& text,
                       const char* buttons) {
    // Title and text are quoted, while the brackets of the frame are escaped by hand and buttons
    // goes in unquoted, so it must be a plain word. Title "A", text "b.c" and "ok" give
    // BOX\[A\]\[b\.c\]\[ok\].
    return "BOX\\[" + RegexQuote(title) + "\\]\\[" + RegexQuote(text) + "\\]\\[" + buttons + "\\]";
}

// In a death test's child: the boxes shown are written to stderr when the process ends.
ScriptedMessageBox* gChildBoxes = nullptr;
// A shutdown hook takes no arguments, so it finds the boxes through gChildBoxes, which must be set
// before the process ends.
void PrintBoxesAtShutdown() {
    for (const auto& box : gChildBoxes->Boxes()) {
        std::fprintf(stderr, "BOX[%s][%s][%s]\n", Utf16ToUtf8(box.title).c_str(),
                     Utf16ToUtf8(box.text).c_str(),
                     box.buttons == MessageBoxButtons::Ok ? "ok" : "yesno");
    }
}
// Must run before the library calls in a death-test statement: the child has been through SetUp,
// so boxes_ is still the backend there and would record a box without printing it. The new object
// is never deleted, because the hook reads it while the process is ending, possibly on another
// thread.
void ScriptChild(MessageBoxAnswer answer) {
    gChildBoxes = new ScriptedMessageBox;
    gChildBoxes->QueueAnswer(answer);
    SetMessageBoxBackend(gChildBoxes);
    SetShutdownHook(PrintBoxesAtShutdown);
}

class PackReporter : public PackTest {};

TEST_F(PackReporter, ContinuableOnQuietObjectShowsNothing) {
    PackPtr pack(nullptr, nullptr, 7);  // any non-zero value is quiet
    // The last argument picks the kind of error: 0 is continuable, 1 is fatal. A continuable error
    // that lets the work go on returns 0.
    EXPECT_EQ(ReportError(Object(pack.get()), kMsgExtraction + std::u16string(u"\\www\\a"), 0), 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PackReporter, ContinuableAnsweredYesGoesOn) {
    PackPtr pack(nullptr, nullptr, kAskOnErrors);
    // The answer has to be queued before the error is raised, since ReportError asks for it during
    // the call.
    boxes_.QueueAnswer(MessageBoxAnswer::Yes);
    EXPECT_EQ(ReportError(Object(pack.get()), kMsgNoFilesSelected, 0), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, kContinueTitle);
    EXPECT_EQ(Boxes()[0].text, kMsgNoFilesSelected);
    EXPECT_EQ(Boxes()[0].buttons, MessageBoxButtons::YesNo);
    // The object is still usable.
    EXPECT_EQ(pack->ops->FileCount(pack.get()), 0);
}

TEST_F(PackReporter, BuildMessagesOfABadLevel) {
    const fs::path folder = Dir() / "f";
    WriteFile(folder / "small.txt", "small");
    // Five bytes over 1 MiB: with a memory of 1 MB in CreatePack this file is handled in parts, of
    // 1048576 and 5 bytes, while small.txt is compressed whole. Both message kinds come up in one
    // build.
    WriteFile(folder / "large.bin", NoiseBytes(1048576 + 5));
    PackPtr pack(nullptr, nullptr, kAskOnErrors);
    // AddFolder accepts level 42 and lists both files; the level is refused only when CreatePack
    // compresses them.
    ASSERT_EQ(pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 42, kRecursive, kOnThisThread),
              2);
    const fs::path out = Dir() / "bad.pack";
    EXPECT_EQ(pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, 1),
              kEmptyPackLength);  // nothing stored
    std::vector<std::u16string> texts;
    for (const auto& box : Boxes()) {
        EXPECT_EQ(box.title, kContinueTitle);
        texts.push_back(box.text);
    }
    // Sorting frees the check from the order in which the folder's files were listed.
    std::sort(texts.begin(), texts.end());
    const std::u16string folderText = Backslashed(folder);
    // Written in sorted order: "Compress Error " comes before "compress Error " because capital C
    // (0x43) is below small c (0x63). The large file appears once although it has two parts, and
    // the paths are those on disk, not the entry paths.
    const std::vector<std::u16string> expected = {
        kMsgCompressWholeFile + folderText + u"\\small.txt",
        kMsgCompressPart + folderText + u"\\large.bin"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(fs::file_size(out), kPackHeaderSize);
}

TEST_F(PackReporter, ContinuableAnsweredNoEndsTheProcess) {
    // In this style the child is a fresh process that runs the test again from its start, so no
    // threads or state are inherited from the parent. googletest restores its flags after each
    // test, hence the setting in every death test here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScriptChild(MessageBoxAnswer::No);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kAskOnErrors);
            pack->ops->ExtractAllToMemory(pack, kOnThisThread);  // "No files selected"
            std::fprintf(stderr, "went on\n");
        },
        ::testing::ExitedWithCode(0), BoxPattern(kContinueTitle, kMsgNoFilesSelected, "yesno"));
}

// The queued Yes must make no difference: a fatal box offers only OK, and the process ends
// whatever the answer.
TEST_F(PackReporter, FatalShowsOkBoxAndEndsWithZeroEvenWhenQuiet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ScriptChild(MessageBoxAnswer::Yes);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
            ReportError(Object(pack), kMsgIndexDecompress, 1);
            std::fprintf(stderr, "returned\n");
        },
        ::testing::ExitedWithCode(0), BoxPattern(kFatalTitle, kMsgIndexDecompress, "ok"));
}

TEST_F(PackReporter, MemoryZeroIsCantAllocateMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = Dir() / "f";
    // Runs in the parent and again in the child, which shares the parent's folder. That sharing
    // also lets the parent look for zero.pack after the child has ended.
    WriteFile(folder / "a.txt", "a");
    EXPECT_EXIT(
        {
            ScriptChild(MessageBoxAnswer::Yes);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
            pack->ops->AddFolder(pack, U(folder), u"*.*", 9, kRecursive, kOnThisThread);
            pack->ops->CreatePack(pack, U(Dir() / "zero.pack"), kOnThisThread, 0);
            std::fprintf(stderr, "returned\n");
        },
        ::testing::ExitedWithCode(0), BoxPattern(kFatalTitle, kMsgBuildNoMemory, "ok"));
    EXPECT_FALSE(fs::exists(Dir() / "zero.pack"));  // no pack file created yet
}

// The background call returns 1 at once and the error is raised on the build thread. Any other
// result aborts, which is death by signal and so cannot pass for exit code 0. The calling thread
// then sleeps forever, so a build thread that fails to end the process shows up as a hang.
TEST_F(PackReporter, FatalOnABackgroundThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = Dir() / "f";
    WriteFile(folder / "a.txt", "a");
    EXPECT_EXIT(
        {
            ScriptChild(MessageBoxAnswer::Yes);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
            pack->ops->AddFolder(pack, U(folder), u"*.*", 9, kRecursive, kOnThisThread);
            if (pack->ops->CreatePack(pack, U(Dir() / "zero.pack"), kInBackground, 0) != 1)
                std::abort();
            for (;;)
                std::this_thread::sleep_for(std::chrono::hours(1));  // the build thread ends it
        },
        ::testing::ExitedWithCode(0), BoxPattern(kFatalTitle, kMsgBuildNoMemory, "ok"));
}

TEST_F(PackReporter, WholeFileReadingShortIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A sysfs attribute claims 4096 bytes and delivers a few: the file reads short.
    const fs::path folder = "/sys/kernel/mm/transparent_hugepage";
    std::error_code error;
    // The error_code overloads do not throw. A missing file ends the condition at the first test,
    // and a failed file_size returns the largest uintmax_t, which is not 4096, so both cases skip.
    if (!fs::exists(folder / "enabled", error) ||
        fs::file_size(folder / "enabled", error) != 4096) {
        GTEST_SKIP() << "no sysfs attribute to read short";
    }
    EXPECT_EXIT(
        {
            ScriptChild(MessageBoxAnswer::Yes);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
            pack->ops->AddFolder(pack, U(folder), u"enabled", 9, kThisFolderOnly, kOnThisThread);
            pack->ops->CreatePack(pack, U(Dir() / "short.pack"), kOnThisThread, 1);
            std::fprintf(stderr, "returned\n");
        },
        ::testing::ExitedWithCode(0),
        BoxPattern(kFatalTitle, kMsgReadWholeFile + Backslashed(folder / "enabled"), "ok"));
    // The pack file keeps what was written, with a zero header.
    EXPECT_EQ(ReadFile(Dir() / "short.pack"), std::string(kPackHeaderSize, '\0'));
}

// Without ScriptChild there is no printing hook, so the matched text can come only from the
// default backend: title, space, message, as in "Quoddle Fatal Error : Failed to allocate memory".
TEST_F(PackReporter, DefaultBackendWritesToStandardError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetMessageBoxBackend(nullptr);
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kAskOnErrors);
            ReportError(Object(pack), kMsgIndexNoMemory, 1);
        },
        ::testing::ExitedWithCode(0), FatalPattern(kMsgIndexNoMemory));
}

// ReportFatal and ReportContinuable are ReportError with its two kinds: the same boxes.
TEST_F(PackReporter, FatalAndContinuableWrappersShowTheSameBoxes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PackPtr pack(nullptr, nullptr, kAskOnErrors);
    boxes_.QueueAnswer(MessageBoxAnswer::Yes);
    ReportContinuable(Object(pack.get()), kMsgNoFilesSelected);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].title, kContinueTitle);
    EXPECT_EQ(Boxes()[0].text, kMsgNoFilesSelected);
    EXPECT_EQ(Boxes()[0].buttons, MessageBoxButtons::YesNo);
    PackPtr quiet(nullptr, nullptr, kQuietErrors);
    ReportContinuable(Object(quiet.get()), kMsgNoFilesSelected);
    // Still the one box of the first object: the quiet one added none.
    EXPECT_EQ(Boxes().size(), 1u);
    EXPECT_EXIT(
        {
            ScriptChild(MessageBoxAnswer::Yes);
            ReportFatal(Object(NewPackArchive(nullptr, nullptr, kQuietErrors)), kMsgStreamRead);
        },
        ::testing::ExitedWithCode(0), BoxPattern(kFatalTitle, kMsgStreamRead, "ok"));
}

// The texts users and scripts see, exactly; every other test names them by constant.
TEST(PackMessages, TextsAreExactlyAsTheyHaveAlwaysRead) {
    // Case and spaces at the ends count: the whole-file and part messages of the compressor differ
    // only in their first letter, and a path is appended straight after the trailing space.
    const std::pair<const char16_t*, const char16_t*> table[] = {
        {kFatalTitle, u"Quoddle Fatal Error :"},
        {kContinueTitle, u"Quoddle Error Continue: "},
        {kMsgBuildNoMemory, u"Can't allocate memory"},
        {kMsgReadWholeFile, u"Read Error line 290 :"},
        {kMsgCompressWholeFile, u"Compress Error "},
        {kMsgReadPart, u"Read Error "},
        {kMsgCompressPart, u"compress Error "},
        {kMsgReadPackHeader, u"Failed to read pack header opening pack"},
        {kMsgIndexNoMemory, u"Failed to allocate memory"},
        {kMsgIndexRead, u"Failed to Read file data"},
        {kMsgIndexDecompress, u"Failed to decompress file data"},
        {kMsgHandleNoMemory, u"failed to allocate *file\\mem: Openfile"},
        {kMsgHandleDataNoMemory, u"failed To allocate memory: OpenFile"},
        {kMsgNoFilesSelected, u"No files selected"},
        {kMsgStreamRead, u"Failed to read data in pack"},
        {kMsgExtraction, u"Extraction Error "},
        {kMsgCrcMismatch, u"Extract Error CRC doesn't match "},
        {kMsgNotStored, u"not stored: "},
        {kMsgTooLarge, u" (2 GiB or more)"},
    };
    // The conversion to a string makes this compare characters; two bare pointers would compare
    // addresses.
    for (const auto& [constant, text] : table) EXPECT_EQ(std::u16string(constant), text);
}

}  // namespace
}  // namespace fernhollow::test
