// Where the logs go on Windows: the program folder when the program may write there, else
// %LOCALAPPDATA%\<program>\ (made when missing); the program folder when neither works.
#include <windows.h>

#include "app/log_folder.h"
#include "platform/text.h"

namespace fernhollow {
namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// Whether a new file can be made in folder: one is made and deleted again.
bool Writable(const std::string& folder) {
    const std::wstring probe = Wide(folder) + L"fernhollow-write-probe.tmp";
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(file);
    return true;
}

}  // namespace

std::string LogFolder(const std::string& programFolder, const std::string& programName) {
    if (Writable(programFolder))
        return programFolder;
    wchar_t local[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return programFolder;
    const std::u16string base(reinterpret_cast<const char16_t*>(local), n);
    const std::string folder = Utf16ToUtf8(base) + "\\" + programName + "\\";
    const std::wstring wide = Wide(folder);
    if (CreateDirectoryW(wide.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)
        return programFolder;
    return folder;
}

}  // namespace fernhollow
