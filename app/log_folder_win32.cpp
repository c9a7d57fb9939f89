// The state folder and the log-file check on Windows: %LOCALAPPDATA%\<program>\ (made when
// missing), CreateFileW with append access.
#include <windows.h>

#include <cctype>

#include "app/log_folder.h"
#include "platform/text.h"

namespace fernhollow::log_folder {
namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// The system's text for a Win32 error code, without its line end.
std::string ReasonOf(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string reason;
    if (length != 0 && text != nullptr)
        reason.assign(text, text + length);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == u'\r' || reason.back() == u'\n' ||
                               reason.back() == u' ' || reason.back() == u'.')) {
        reason.pop_back();
    }
    return reason.empty() ? "error " + std::to_string(error) : Utf16ToUtf8(reason);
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
