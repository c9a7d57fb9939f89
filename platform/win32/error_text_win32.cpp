/*
 * Turns a Win32 error code into the system's message, trimmed of its closing line break and full
 * stop.
 */
#include <windows.h>

#include <string>

#include "platform/win32/error_text.h"

namespace fernhollow {

std::u16string Win32ErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string reason;
    if (length != 0 && text != nullptr)
        reason.assign(text, text + length);
    // FormatMessageW allocated this buffer; after a failure text is still null, which LocalFree
    // accepts.
    LocalFree(text);
    while (!reason.empty() && (reason.back() == u'\r' || reason.back() == u'\n' ||
                               reason.back() == u' ' || reason.back() == u'.')) {
        reason.pop_back();
    }
    // With no text left, code 99999 gives "error 99999", so the result is never empty.
    if (reason.empty()) {
        for (char c : "error " + std::to_string(error)) reason += static_cast<char16_t>(c);
    }
    return reason;
}

}  // namespace fernhollow
