// Program folder and temporary folder: paths beside the executable are built by plain
// concatenation, so both folders must end in exactly one '/'.
#include "platform/program_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace fernhollow {
namespace {

TEST(ProgramFolder, IsTheExecutablesFolderWithItsTrailingSlash) {
    std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.front(), '/') << "an absolute path";
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder.find("//"), std::string::npos) << folder;
    // The two parts must join to the full path with nothing added or lost, so the slash belongs to
    // the folder and not to the file name.
    EXPECT_EQ(folder + ExecutableFileName(), ExecutablePath());
    // Ties the test to the name of its own executable: renaming the test program means changing
    // this string.
    EXPECT_EQ(ExecutableFileName(), "platform_tests");

    struct stat exe {
    }, self{};
    ASSERT_EQ(stat(ExecutablePath().c_str(), &exe), 0);
    ASSERT_EQ(stat("/proc/self/exe", &self), 0);
    // Comparing files instead of path strings works because stat follows the /proc/self/exe link
    // to the binary. An inode number is unique within one device, so the device has to match as
    // well.
    EXPECT_EQ(exe.st_ino, self.st_ino);
    EXPECT_EQ(exe.st_dev, self.st_dev);
}

TEST(ProgramFolder, DoesNotDependOnTheCurrentFolder) {
    std::string before = ProgramFolder();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    std::string after = ProgramFolder();
    // Goes back before comparing, so that a failed expectation does not leave the following tests
    // running in "/".
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(after, before);
}

// Sets or unsets TMPDIR for one test and restores it afterwards.
class TmpDirScope {
  public:
    explicit TmpDirScope(const char* value) {
        // The value is copied into a string because the pointer from getenv may become invalid
        // once setenv or unsetenv changes the variable.
        if (const char* old = std::getenv("TMPDIR"))
            saved_ = old;
        if (value) {
            setenv("TMPDIR", value, 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    ~TmpDirScope() {
        if (saved_) {
            setenv("TMPDIR", saved_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

  private:
    // Empty when TMPDIR was unset, which is kept apart from a TMPDIR set to an empty string: the
    // destructor unsets the first and sets the second again.
    std::optional<std::string> saved_;
};

TEST(TempFolder, FollowsTmpdirAndEndsWithOneSlash) {
    struct Case {
        const char* tmpdir;  // nullptr: unset
        const char* folder;
    } cases[] = {
        {nullptr, "/tmp/"},
        {"", "/tmp/"},
        {"/var/tmp", "/var/tmp/"},
        {"/var/tmp/", "/var/tmp/"},
        {"/home/user/t m p", "/home/user/t m p/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
        TmpDirScope scope(c.tmpdir);
        // The variable changes between rows within one process, so a TempFolder that remembered
        // its first result would fail here.
        EXPECT_EQ(TempFolder(), c.folder);
    }
}

// Separators are replaced one for one and none is added at the end. U+00E9 becomes the two bytes
// C3 A9.
TEST(ToFileSystemPath, TurnsBackslashesIntoSlashesAndEncodesUtf8) {
    EXPECT_EQ(ToFileSystemPath(u"www\\assets\\css\\main.css"), "www/assets/css/main.css");
    EXPECT_EQ(ToFileSystemPath(u"/home/me/site\\www\\index.html"), "/home/me/site/www/index.html");
    EXPECT_EQ(ToFileSystemPath(u"\\caf\u00e9\\"), "/caf\xc3\xa9/");
    EXPECT_EQ(ToFileSystemPath(u""), "");
}

}  // namespace
}  // namespace fernhollow
