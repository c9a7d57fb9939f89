/*
 * Finds and makes the program's folder under LOCALAPPDATA. Config, data and state all resolve to
 * this one folder through LocalAppDataFolder, so files kept for different purposes need different
 * names. ProgramName supplies the folder's name by cutting ".exe" from the executable's.
 */
#include <windows.h>

#include <cctype>

#include "platform/program_folder.h"
#include "platform/text.h"
#include "platform/win32/error_text.h"
#include "user_folders.h"

namespace fernhollow {
namespace {

// %LOCALAPPDATA%\<program>\, made when missing; "" with *problem set when it cannot be.
std::string LocalAppDataFolder(const std::string& program, std::string* problem) {
    wchar_t local[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH);
    // The call returns 0 on failure and the size it needs when the buffer is too small; only a
    // smaller n is the length of the text in local.
    if (n == 0 || n >= MAX_PATH) {
        *problem = "no folder (LOCALAPPDATA is not set)";
        return {};
    }
    const std::string folder =
        Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(local), n)) + "\\" + program +
        "\\";
    const std::u16string wide = Utf8ToUtf16(folder);
    // CreateDirectoryW makes just the last folder of a path, so LOCALAPPDATA itself must exist. On
    // later starts the folder is usually there already, which is no failure.
    if (CreateDirectoryW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr) == 0 &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        *problem = folder + ": " + Utf16ToUtf8(Win32ErrorText(GetLastError()));
        return {};
    }
    return folder;
}

}  // namespace

std::string UserConfigFolder(const std::string& programName) {
    std::string problem;
    return LocalAppDataFolder(programName, &problem);
}

std::string UserDataFolder(const std::string& programName) {
    std::string problem;
    return LocalAppDataFolder(programName, &problem);
}

std::string UserStateFolder(const std::string& programName, std::string* problem) {
    return LocalAppDataFolder(programName, problem);
}

std::string ProgramNameOf(const std::string& executableName) {
    std::string name = executableName;
    // A name of four characters or fewer stays whole, so the result cannot become empty by the
    // cut. "Demo.EXE" becomes "Demo", as the comparison ignores case.
    if (name.size() > 4) {
        std::string extension = name.substr(name.size() - 4);
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension == ".exe")
            name.resize(name.size() - 4);
    }
    return name;
}

std::string ProgramName() {
    return ProgramNameOf(ExecutableFileName());
}

}  // namespace fernhollow
