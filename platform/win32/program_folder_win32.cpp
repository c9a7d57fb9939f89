// Where the program lives on Windows: GetModuleFileNameW and GetTempPathW. Paths are
// handed on as UTF-8 with their backslashes; the file layer takes both separators.
#include <windows.h>

#include <vector>

#include "platform/program_folder.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

std::string FromWide(const wchar_t* text, size_t length) {
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

size_t LastSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

}  // namespace

std::string ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return FromWide(buffer.data(), n);
        buffer.resize(buffer.size() * 2);  // the path filled the buffer: it was cut
    }
}

std::string ProgramFolder() {
    std::string path = ExecutablePath();
    size_t separator = LastSeparator(path);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string ExecutableFileName() {
    std::string path = ExecutablePath();
    size_t separator = LastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);  // ends with a backslash
    if (n == 0 || n > MAX_PATH)
        return {};
    return FromWide(buffer, n);
}

std::string ToFileSystemPath(const std::u16string& path) {
    return Utf16ToUtf8(path);
}

}  // namespace fernhollow
