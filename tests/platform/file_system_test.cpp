// The file layer against real files: reads at offsets and past the end, writes at an
// offset, exclusive creation, listing kinds through links, OpenBeneath refusing every
// symbolic link on the way while keeping a link at the file's own name from being followed,
// and staged files that appear under their final name whole or not at all.
#include "platform/file_system.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/text.h"
#include "tests/support/file_io.h"
#include "tests/support/temp_dir.h"

namespace fernhollow {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

std::u16string U(const fs::path& path) {
    return Utf8ToUtf16(path.string());
}

TEST(FileSystemTest, ReadsAtOffsetsAndStopsAtTheEnd) {
    TempDir dir;
    WriteFile(dir / "a.bin", "0123456789");
    std::uint64_t length = 0;
    const File file = OpenForReading(U(dir / "a.bin"), &length);
    ASSERT_TRUE(file.valid());
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(file.Length(), 10u);
    char buffer[8] = {};
    EXPECT_EQ(file.ReadAt(buffer, 4, 3), 4u);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    EXPECT_EQ(file.ReadAt(buffer, 8, 7), 3u);  // only three bytes are left
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file.ReadAt(buffer, 8, 10), 0u);
    EXPECT_EQ(file.ReadAt(buffer, 8, std::uint64_t{1} << 40), 0u);
}

TEST(FileSystemTest, OnlyRegularFilesOpenForReading) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "file", dir / "link");
    std::uint64_t length = 99;
    EXPECT_FALSE(OpenForReading(U(dir / "folder"), &length).valid());
    EXPECT_FALSE(OpenForReading(U(dir / "missing"), &length).valid());
    EXPECT_FALSE(OpenForReading(u"/dev/null", &length).valid());
    EXPECT_EQ(length, 99u);
    EXPECT_TRUE(OpenForReading(U(dir / "link"), nullptr).valid());  // a link to a file
    // Either separator names the same file.
    std::u16string backslashed = U(dir / "file");
    for (char16_t& c : backslashed) {
        if (c == u'/')
            c = u'\\';
    }
    EXPECT_TRUE(OpenForReading(backslashed, nullptr).valid());
}

TEST(FileSystemTest, WritesAppendAndPatchAtAnOffset) {
    TempDir dir;
    File out = CreateReplacing(U(dir / "out"));
    ASSERT_TRUE(out.valid());
    EXPECT_TRUE(out.Write("....body", 8));
    EXPECT_TRUE(out.WriteAt("head", 4, 0));
    EXPECT_TRUE(out.Write("!", 1));  // the position Write uses is after "body"
    EXPECT_EQ(out.Length(), 9u);
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(ReadFile(dir / "out"), "headbody!");
    // Replacing empties it.
    ASSERT_TRUE(CreateReplacing(U(dir / "out")).valid());
    EXPECT_EQ(ReadFile(dir / "out"), "");
    EXPECT_FALSE(CreateReplacing(U(dir / "no" / "such" / "folder")).valid());
    EXPECT_FALSE(File().Write("x", 1));
    EXPECT_TRUE(File().Close());
}

TEST(FileSystemTest, ExclusiveCreationRefusesAnyExistingName) {
    TempDir dir;
    EXPECT_TRUE(CreateExclusive(U(dir / "new")).valid());
    EXPECT_EQ(fs::status(dir / "new").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(CreateExclusive(U(dir / "new")).valid());
    fs::create_symlink(dir / "target", dir / "dangling");
    EXPECT_FALSE(CreateExclusive(U(dir / "dangling")).valid());
    EXPECT_FALSE(fs::exists(dir / "target"));
    EXPECT_TRUE(RemoveFile(U(dir / "dangling")));  // the link goes, not a target
    EXPECT_FALSE(fs::is_symlink(dir / "dangling"));
    EXPECT_TRUE(RemoveFile(U(dir / "new")));
    EXPECT_FALSE(RemoveFile(U(dir / "new")));
    EXPECT_TRUE(CreateFolder(U(dir / "f")));
    EXPECT_FALSE(CreateFolder(U(dir / "f")));
    EXPECT_TRUE(fs::is_directory(dir / "f"));
}

TEST(FileSystemTest, ListingTellsKindsSizesAndLinks) {
    TempDir dir;
    WriteFile(dir / "list" / "file.txt", "12345");
    fs::create_directory(dir / "list" / "sub");
    fs::create_symlink(dir / "list" / "file.txt", dir / "list" / "to-file");
    fs::create_symlink(dir / "list" / "sub", dir / "list" / "to-sub");
    fs::create_symlink(dir / "nothing", dir / "list" / "to-nothing");
    std::vector<FolderItem> items{{u"stale", ItemKind::File, false, 1}};
    ASSERT_TRUE(ListFolder(U(dir / "list"), &items));
    ASSERT_EQ(items.size(), 5u);
    struct Expected {
        std::u16string name;
        ItemKind kind;
        bool isLink;
        std::uint64_t size;
    };
    const Expected table[] = {
        {u"file.txt", ItemKind::File, false, 5},   {u"sub", ItemKind::Folder, false, 0},
        {u"to-file", ItemKind::File, true, 5},     {u"to-sub", ItemKind::Folder, true, 0},
        {u"to-nothing", ItemKind::Other, true, 0},
    };
    for (const Expected& row : table) {
        SCOPED_TRACE(Utf16ToUtf8(row.name));
        const auto it = std::find_if(items.begin(), items.end(),
                                     [&](const FolderItem& item) { return item.name == row.name; });
        ASSERT_NE(it, items.end());
        EXPECT_EQ(it->kind, row.kind);
        EXPECT_EQ(it->isLink, row.isLink);
        EXPECT_EQ(it->size, row.size);
    }
    EXPECT_FALSE(ListFolder(U(dir / "missing"), &items));
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(ListFolder(U(dir / "list" / "file.txt"), &items));
}

TEST(FileSystemTest, OpenBeneathCreatesFoldersAndFiles) {
    TempDir dir;
    BeneathResult result = BeneathResult::Failed;
    File out =
        OpenBeneath(U(dir / "dest"), u"\\www\\css/main.css", BeneathMode::CreateReplacing, &result);
    EXPECT_EQ(result, BeneathResult::Failed);  // the base itself is not made
    EXPECT_FALSE(out.valid());
    fs::create_directory(dir / "dest");
    out =
        OpenBeneath(U(dir / "dest"), u"\\www\\css/main.css", BeneathMode::CreateReplacing, &result);
    ASSERT_EQ(result, BeneathResult::Opened);
    EXPECT_TRUE(out.Write("a{}", 3));
    out.Close();
    out = OpenBeneath(U(dir / "dest"), u"www\\\\.\\css\\main.css", BeneathMode::Append, &result);
    ASSERT_EQ(result, BeneathResult::Opened);
    EXPECT_TRUE(out.Write("b{}", 3));
    out.Close();
    EXPECT_EQ(ReadFile(dir / "dest" / "www" / "css" / "main.css"), "a{}b{}");
    // Append creates no folder.
    EXPECT_FALSE(OpenBeneath(U(dir / "dest"), u"\\new\\x", BeneathMode::Append, &result).valid());
    EXPECT_EQ(result, BeneathResult::Failed);
    EXPECT_FALSE(fs::exists(dir / "dest" / "new"));
}

// A link anywhere on the way is refused and nothing is written outside the base; a link
// at the file's own name is replaced (create) or not followed (append).
TEST(FileSystemTest, OpenBeneathFollowsNoLink) {
    TempDir dir;
    fs::create_directories(dir / "dest" / "www" / "css");
    fs::create_directories(dir / "elsewhere" / "css");
    fs::create_symlink(dir / "elsewhere", dir / "dest" / "top");
    fs::create_symlink(dir / "elsewhere", dir / "dest" / "www" / "deep");
    fs::create_symlink(dir / "elsewhere" / "victim", dir / "dest" / "www" / "css" / "file.css");
    fs::create_symlink(dir / "elsewhere" / "victim2", dir / "dest" / "www" / "append.css");
    struct Case {
        const char16_t* relative;
        BeneathMode mode;
        BeneathResult expected;
    };
    const Case table[] = {
        {u"\\top\\a.css", BeneathMode::CreateReplacing, BeneathResult::Refused},
        {u"\\top\\css\\a.css", BeneathMode::CreateReplacing, BeneathResult::Refused},
        {u"\\www\\deep\\css\\a.css", BeneathMode::CreateReplacing, BeneathResult::Refused},
        {u"\\www\\deep\\a.css", BeneathMode::Append, BeneathResult::Refused},
        {u"\\www\\..\\..\\elsewhere\\a.css", BeneathMode::CreateReplacing, BeneathResult::Refused},
        {u"/www/../a.css", BeneathMode::Append, BeneathResult::Refused},
        {u"\\www\\append.css", BeneathMode::Append, BeneathResult::Failed},
        {u"\\www\\css\\file.css", BeneathMode::CreateReplacing, BeneathResult::Opened},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(Utf16ToUtf8(row.relative));
        BeneathResult result = BeneathResult::Opened;
        File out = OpenBeneath(U(dir / "dest"), row.relative, row.mode, &result);
        EXPECT_EQ(result, row.expected);
        EXPECT_EQ(out.valid(), row.expected == BeneathResult::Opened);
        if (out.valid()) {
            EXPECT_TRUE(out.Write("x", 1));
        }
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere" / "css"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), fs::directory_iterator()),
              1);
    // The link at the file's name became the file.
    EXPECT_FALSE(fs::is_symlink(dir / "dest" / "www" / "css" / "file.css"));
    EXPECT_EQ(ReadFile(dir / "dest" / "www" / "css" / "file.css"), "x");
}

// A NUL would end the name early at the file system ("a.css" instead of the whole name):
// refused, as the shared path rules say, and nothing is made.
TEST(FileSystemTest, OpenBeneathRefusesANul) {
    TempDir dir;
    fs::create_directories(dir / "dest" / "www");
    const std::u16string relative(u"\\www\\a.css\0.txt", 15);
    BeneathResult result = BeneathResult::Opened;
    EXPECT_FALSE(
        OpenBeneath(U(dir / "dest"), relative, BeneathMode::CreateReplacing, &result).valid());
    EXPECT_EQ(result, BeneathResult::Refused);
    EXPECT_TRUE(fs::is_empty(dir / "dest" / "www"));
}

// Where the kernel has no openat2 (or a filter refuses it), every component is opened on
// its own with O_NOFOLLOW: the same results. The child process answers ENOSYS to openat2.
TEST(FileSystemTest, WithoutOpenat2EveryComponentIsStillOpenedWithoutLinks) {
    TempDir dir;
    fs::create_directories(dir / "dest" / "www");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", dir / "dest" / "www" / "deep");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(2);
        }
        BeneathResult refused = BeneathResult::Opened;
        BeneathResult opened = BeneathResult::Failed;
        OpenBeneath(U(dir / "dest"), u"\\www\\deep\\a.css", BeneathMode::CreateReplacing, &refused);
        File file = OpenBeneath(U(dir / "dest"), u"\\www\\css\\a.css", BeneathMode::CreateReplacing,
                                &opened);
        const bool ok = refused == BeneathResult::Refused && opened == BeneathResult::Opened &&
                        file.Write("x", 1) && fs::is_empty(dir / "elsewhere");
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir / "dest" / "www" / "css" / "a.css"), "x");
}

// Every name in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A staged file is seen under its final name only once committed; until then, and after a
// discard or a failed commit, the final name holds what it held (a file, a link, nothing),
// and no temporary name is left in the folder.
TEST(FileSystemTest, AStagedFileAppearsWholeOrNotAtAll) {
    TempDir dir;
    WriteFile(dir / "dest" / "www" / "old.txt", "old");
    WriteFile(dir / "elsewhere" / "target", "target");
    fs::create_symlink(dir / "elsewhere" / "target", dir / "dest" / "www" / "link.txt");
    fs::create_directories(dir / "dest" / "www" / "folder.txt");
    std::vector<std::string> before = NamesIn(dir / "dest" / "www");
    before.push_back("new");  // made by the first case
    std::sort(before.begin(), before.end());
    struct Case {
        const char16_t* relative;
        bool commit;
        bool committed;  // what Commit gives
    } cases[] = {
        {u"\\www\\new\\a.txt", true, true},  {u"\\www\\old.txt", false, false},
        {u"\\www\\old.txt", true, true},     {u"\\www\\link.txt", true, true},
        {u"\\www\\folder.txt", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.relative) + (c.commit ? " committed" : " discarded"));
        std::string relative = Utf16ToUtf8(c.relative);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const fs::path final = dir / "dest" / fs::path(relative).relative_path();
        const std::string had = fs::is_regular_file(final) ? ReadFile(final) : "";
        BeneathResult result = BeneathResult::Failed;
        StagedFile staged = StageBeneath(U(dir / "dest"), c.relative, &result);
        ASSERT_EQ(result, BeneathResult::Opened);
        ASSERT_TRUE(staged.valid());
        EXPECT_TRUE(staged.Write("new ", 4));
        EXPECT_TRUE(staged.Write("bytes", 5));
        EXPECT_EQ(fs::is_regular_file(final) ? ReadFile(final) : "", had);
        if (c.commit) {
            EXPECT_EQ(staged.Commit(), c.committed);
        } else {
            staged.Discard();
        }
        if (c.committed) {
            EXPECT_FALSE(fs::is_symlink(final));
            EXPECT_EQ(ReadFile(final), "new bytes");
            EXPECT_EQ(staged.reason(), u"");
        } else if (c.commit) {
            EXPECT_EQ(staged.reason(), Utf8ToUtf16(std::strerror(EISDIR)));
            EXPECT_TRUE(fs::is_directory(final));
        } else {
            EXPECT_EQ(ReadFile(final), had);
        }
    }
    EXPECT_EQ(ReadFile(dir / "elsewhere" / "target"), "target");
    EXPECT_EQ(NamesIn(dir / "dest" / "www"), before) << "a temporary name was left";
    EXPECT_EQ(NamesIn(dir / "dest" / "www" / "new"), std::vector<std::string>{"a.txt"});
    // A link on the way is refused as OpenBeneath refuses it.
    fs::create_symlink(dir / "elsewhere", dir / "dest" / "top");
    BeneathResult result = BeneathResult::Opened;
    EXPECT_FALSE(StageBeneath(U(dir / "dest"), u"\\top\\x.txt", &result).valid());
    EXPECT_EQ(result, BeneathResult::Refused);
}

// PlaceIfFree gives a written file its final name at once where no name stands (a file, a
// link: those stay as they were, for Commit's rename), and a placed file stays: Commit
// reports it, Discard leaves it. No temporary name is left either way.
TEST(FileSystemTest, AStagedFileTakesAFreeNameAtOnce) {
    TempDir dir;
    if (!UnnamedFiles(U(dir.path())).Make().valid())
        GTEST_SKIP() << "no unnamed files in " << dir.path() << "; files are staged under names";
    WriteFile(dir / "dest" / "old.txt", "old");
    WriteFile(dir / "elsewhere" / "target", "target");
    fs::create_symlink(dir / "elsewhere" / "target", dir / "dest" / "link.txt");
    struct Case {
        const char16_t* relative;
        bool placed;
        bool commit;  // else discarded
    } cases[] = {
        {u"\\new.txt", true, true},
        {u"\\sub\\kept.txt", true, false},
        {u"\\old.txt", false, true},
        {u"\\link.txt", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.relative));
        std::string relative = Utf16ToUtf8(c.relative);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const fs::path final = dir / "dest" / fs::path(relative).relative_path();
        const bool stood = fs::exists(fs::symlink_status(final));
        const std::string had = stood ? ReadFile(final) : "";
        StagedFile staged = StageBeneath(U(dir / "dest"), c.relative, nullptr);
        ASSERT_TRUE(staged.valid());
        ASSERT_TRUE(staged.Write("new bytes", 9));
        EXPECT_EQ(staged.PlaceIfFree(), c.placed);
        EXPECT_TRUE(staged.valid());
        if (c.placed) {
            EXPECT_EQ(ReadFile(final), "new bytes");
        } else {
            EXPECT_EQ(ReadFile(final), had);
            EXPECT_EQ(fs::is_symlink(final), stood && c.relative == std::u16string(u"\\link.txt"));
        }
        if (c.commit) {
            EXPECT_TRUE(staged.Commit());
        } else {
            staged.Discard();
        }
        EXPECT_FALSE(fs::is_symlink(final));
        EXPECT_EQ(ReadFile(final), "new bytes");
        EXPECT_EQ(staged.reason(), u"");
    }
    EXPECT_EQ(ReadFile(dir / "elsewhere" / "target"), "target");
    EXPECT_EQ(NamesIn(dir / "dest"),
              (std::vector<std::string>{"link.txt", "new.txt", "old.txt", "sub"}));
    EXPECT_EQ(NamesIn(dir / "dest" / "sub"), std::vector<std::string>{"kept.txt"});
}

// Unnamed files made in one folder and then moved beneath it: nothing shows in the folder
// before a file is placed (nor after one is discarded), the folders on the way are made by
// MoveBeneath, a name that stands is replaced by Commit, and a link on the way or a path that
// leaves the folder is refused with nothing left.
TEST(FileSystemTest, UnnamedFilesAppearOnlyWhereTheyArePlaced) {
    TempDir dir;
    if (!UnnamedFiles(U(dir.path())).Make().valid())
        GTEST_SKIP() << "no unnamed files in " << dir.path();
    WriteFile(dir / "dest" / "old.txt", "old");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest" / "linked");
    EXPECT_FALSE(UnnamedFiles(U(dir / "missing")).Make().valid());
    UnnamedFiles unnamed(U(dir / "dest"));
    struct Case {
        const char16_t* relative;
        BeneathResult result;
        bool placed;  // by PlaceIfFree, else by Commit
    } cases[] = {
        {u"\\a\\b\\new.txt", BeneathResult::Opened, true},
        {u"\\old.txt", BeneathResult::Opened, false},
        {u"\\linked\\x.txt", BeneathResult::Refused, false},
        {u"\\..\\out.txt", BeneathResult::Refused, false},
    };
    const std::vector<std::string> names = NamesIn(dir / "dest");
    {
        StagedFile dropped = unnamed.Make();
        ASSERT_TRUE(dropped.valid());
        EXPECT_TRUE(dropped.Write("dropped", 7));
    }
    EXPECT_EQ(NamesIn(dir / "dest"), names);
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.relative));
        const std::vector<std::string> before = NamesIn(dir / "dest");
        StagedFile staged = unnamed.Make();
        ASSERT_TRUE(staged.valid());
        ASSERT_TRUE(staged.Write("new bytes", 9));
        EXPECT_EQ(NamesIn(dir / "dest"), before);
        BeneathResult result = BeneathResult::Failed;
        const bool moved = staged.MoveBeneath(U(dir / "dest"), c.relative, &result, nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(moved, c.result == BeneathResult::Opened);
        EXPECT_EQ(staged.valid(), moved);
        if (!moved)
            continue;
        EXPECT_EQ(staged.PlaceIfFree(), c.placed);
        EXPECT_TRUE(staged.Commit()) << Utf16ToUtf8(staged.reason());
    }
    EXPECT_EQ(ReadFile(dir / "dest" / "a" / "b" / "new.txt"), "new bytes");
    EXPECT_EQ(ReadFile(dir / "dest" / "old.txt"), "new bytes");
    EXPECT_EQ(NamesIn(dir / "dest"), (std::vector<std::string>{"a", "linked", "old.txt"}));
    EXPECT_EQ(NamesIn(dir / "dest" / "a" / "b"), std::vector<std::string>{"new.txt"});
    EXPECT_TRUE(NamesIn(dir / "elsewhere").empty());
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"dest", "elsewhere"}));
}

// One StagingFolders through a sequence of paths: the same folder, a deeper one, a sibling,
// a shallower one, the base itself, another base; then a link on a part of the way it does
// not hold yet. Each file lands at its own path, finished files wait for their Commit, and a
// link is refused as without the folders held.
TEST(FileSystemTest, StagingFoldersKeepTheWayAndStillRefuseLinks) {
    TempDir dir;
    fs::create_directories(dir / "dest");
    fs::create_directories(dir / "other");
    fs::create_directories(dir / "elsewhere");
    struct Case {
        const char* base;
        const char16_t* relative;
        const char* path;  // below dir
    } cases[] = {
        {"dest", u"\\a\\b\\one.txt", "dest/a/b/one.txt"},
        {"dest", u"\\a\\b\\two.txt", "dest/a/b/two.txt"},
        {"dest", u"\\a\\b\\c\\d\\three.txt", "dest/a/b/c/d/three.txt"},
        {"dest", u"\\a\\b\\e\\four.txt", "dest/a/b/e/four.txt"},
        {"dest", u"\\a\\five.txt", "dest/a/five.txt"},
        {"dest", u"six.txt", "dest/six.txt"},
        {"other", u"\\a\\b\\seven.txt", "other/a/b/seven.txt"},
        {"dest", u"\\x\\b\\eight.txt", "dest/x/b/eight.txt"},
    };
    StagingFolders folders;
    std::vector<StagedFile> staged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BeneathResult result = BeneathResult::Failed;
        staged.push_back(StageBeneath(U(dir / c.base), c.relative, &result, &folders));
        ASSERT_EQ(result, BeneathResult::Opened);
        EXPECT_TRUE(staged.back().Write(c.path, std::strlen(c.path)));
        EXPECT_TRUE(staged.back().Finish());
        EXPECT_FALSE(fs::exists(dir / c.path));
    }
    for (std::size_t k = 0; k < staged.size(); ++k) {
        SCOPED_TRACE(cases[k].path);
        EXPECT_TRUE(staged[k].Commit()) << Utf16ToUtf8(staged[k].reason());
        EXPECT_EQ(ReadFile(dir / cases[k].path), cases[k].path);
    }
    EXPECT_EQ(NamesIn(dir / "dest" / "a" / "b"),
              (std::vector<std::string>{"c", "e", "one.txt", "two.txt"}));
    fs::create_symlink(dir / "elsewhere", dir / "dest" / "a" / "link");
    BeneathResult result = BeneathResult::Opened;
    EXPECT_FALSE(StageBeneath(U(dir / "dest"), u"\\a\\link\\x.txt", &result, &folders).valid());
    EXPECT_EQ(result, BeneathResult::Refused);
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // The folders are walked again after a refusal.
    EXPECT_TRUE(StageBeneath(U(dir / "dest"), u"\\a\\b\\nine.txt", &result, &folders).Commit());
    EXPECT_TRUE(fs::is_regular_file(dir / "dest" / "a" / "b" / "nine.txt"));
}

TEST(FileSystemTest, TemporaryNamesCarryTheNameAndTheProcess) {
    const std::u16string a = TemporaryName(u"site.pack");
    const std::u16string prefix = u".site.pack.tmp-" + Utf8ToUtf16(std::to_string(getpid())) + u"-";
    ASSERT_EQ(a.rfind(prefix, 0), 0u) << Utf16ToUtf8(a);
    EXPECT_EQ(a.size(), prefix.size() + 6);
    EXPECT_NE(TemporaryName(u"site.pack"), a);
    // A long name keeps its first 32 units, and never half of a surrogate pair.
    const std::u16string longName = std::u16string(31, u'a') + u"\U0001F33F" + u"tail";
    EXPECT_EQ(TemporaryName(longName).rfind(u"." + std::u16string(31, u'a') + u".tmp-", 0), 0u);
}

// The process id is taken once, and again in a child made by fork: the child's names are
// its own, so that no other process takes them for those of an ended parent.
TEST(FileSystemTest, TemporaryNamesOfAForkedChildCarryTheChild) {
    const std::u16string parentName = TemporaryName(u"x");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::u16string prefix = u".x.tmp-" + Utf8ToUtf16(std::to_string(getpid())) + u"-";
        ::_exit(TemporaryName(u"x").rfind(prefix, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(parentName.rfind(u".x.tmp-" + Utf8ToUtf16(std::to_string(getpid())) + u"-", 0), 0u);
}

}  // namespace
}  // namespace fernhollow
