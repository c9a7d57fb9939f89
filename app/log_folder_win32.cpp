// The log-file check on Windows: CreateFileW with append access.
#include <windows.h>

#include "log_folder.h"
#include "platform/text.h"
#include "platform/win32/error_text.h"

namespace fernhollow::log_folder {
namespace {

// Copies unit by unit: wchar_t is 16 bits on Windows, so surrogate pairs survive.
std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string ReasonOf(DWORD error) {
    return Utf16ToUtf8(Win32ErrorText(error));
}

}  // namespace

std::string TryAppend(const std::string& path) {
    // OPEN_ALWAYS creates a missing file and keeps an existing one's content. Sharing all access
    // lets the check pass while another process has the log open, if that process shares writing
    // too.
    HANDLE file = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ReasonOf(GetLastError());
    CloseHandle(file);
    return {};
}

}  // namespace fernhollow::log_folder
