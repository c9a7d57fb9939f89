// The state folder and the log-file check on Windows: %LOCALAPPDATA%\<program>\ (made when
// missing), CreateFileW with append access.
#include <windows.h>

#include <cctype>

#include "app/log_folder.h"
#include "platform/text.h"
#include "platform/win32/error_text.h"

namespace fernhollow::log_folder {
namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string ReasonOf(DWORD error) {
    return Utf16ToUtf8(Win32ErrorText(error));
}

}  // namespace

std::string ProgramName(const std::string& executableName) {
    std::string name = executableName;
    if (name.size() > 4) {
        std::string ending = name.substr(name.size() - 4);
        for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ending == ".exe")
            name.resize(name.size() - 4);
    }
    return name;
}

std::string StateFolder(const std::string& programName, std::string* problem) {
    wchar_t local[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        *problem = "no state folder (LOCALAPPDATA is not set)";
        return {};
    }
    const std::u16string base(reinterpret_cast<const char16_t*>(local), n);
    const std::string folder = Utf16ToUtf8(base) + "\\" + programName + "\\";
    if (CreateDirectoryW(Wide(folder).c_str(), nullptr) == 0 &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        *problem = folder + ": " + ReasonOf(GetLastError());
        return {};
    }
    return folder;
}

std::string TryAppend(const std::string& path) {
    HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ReasonOf(GetLastError());
    CloseHandle(file);
    return {};
}

}  // namespace fernhollow::log_folder
