// Program folder and temporary folder on Windows: GetModuleFileNameW's path with its folder
// ending in exactly one backslash, GetTempPathW's folder (which follows TMP), and library
// paths handed to the file system with their backslashes, as UTF-8.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/program_folder.h"
#include "platform/text.h"

namespace fernhollow {
namespace {

TEST(ProgramFolder, IsTheExecutablesFolderWithItsTrailingBackslash) {
    const std::string folder = ProgramFolder();
    ASSERT_GE(folder.size(), 3u);
    EXPECT_EQ(folder.substr(1, 2), ":\\") << "a drive path: " << folder;
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_EQ(folder.find("\\\\"), std::string::npos) << folder;
    EXPECT_EQ(folder + ExecutableFileName(), ExecutablePath());
    EXPECT_EQ(ExecutableFileName(), "platform_tests.exe");
    const std::u16string wide = Utf8ToUtf16(ExecutablePath());
    EXPECT_NE(GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str())),
              INVALID_FILE_ATTRIBUTES);
}

TEST(ProgramFolder, DoesNotDependOnTheCurrentFolder) {
    const std::string before = ProgramFolder();
    wchar_t saved[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
    EXPECT_EQ(ProgramFolder(), before);
    SetCurrentDirectoryW(saved);
}

// Sets TMP for one scope (GetTempPathW reads TMP first) and restores it afterwards.
class TmpScope {
  public:
    explicit TmpScope(const wchar_t* value) {
        wchar_t buffer[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"TMP", buffer, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
            saved_ = std::wstring(buffer, n);
        SetEnvironmentVariableW(L"TMP", value);
    }
    ~TmpScope() { SetEnvironmentVariableW(L"TMP", saved_ ? saved_->c_str() : nullptr); }

  private:
    std::optional<std::wstring> saved_;
};

TEST(TempFolder, FollowsTmpAndEndsWithOneBackslash) {
    struct Case {
        const wchar_t* tmp;
        const char* folder;
    } cases[] = {
        {L"C:\\windows\\temp", "C:\\windows\\temp\\"},
        {L"C:\\windows\\temp\\", "C:\\windows\\temp\\"},
        {L"C:\\users\\t m p", "C:\\users\\t m p\\"},
        {L"C:\\caf\u00e9", "C:\\caf\xc3\xa9\\"},
    };
    for (const Case& c : cases) {
        TmpScope scope(c.tmp);
        EXPECT_EQ(TempFolder(), c.folder);
    }
}

TEST(ToFileSystemPath, KeepsBackslashesAndEncodesUtf8) {
    EXPECT_EQ(ToFileSystemPath(u"www\\assets\\css\\main.css"), "www\\assets\\css\\main.css");
    EXPECT_EQ(ToFileSystemPath(u"C:\\site/www\\index.html"), "C:\\site/www\\index.html");
    EXPECT_EQ(ToFileSystemPath(u"\\caf\u00e9\\"), "\\caf\xc3\xa9\\");
    EXPECT_EQ(ToFileSystemPath(u""), "");
}

}  // namespace
}  // namespace fernhollow
