// A named mutex per user session and program; a later copy raises the first copy's host
// window itself (it was just started by the user, so Windows lets it bring one forward).
#include <windows.h>

#include <iterator>
#include <string>

#include "host_window_class.h"
#include "platform/single_instance.h"
#include "platform/text.h"

namespace fernhollow {
namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string text = Utf8ToUtf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// The full path of the executable of the process that owns window, or L"".
std::wstring ExecutableOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (handle == nullptr)
        return {};
    wchar_t path[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(path));
    const bool ok = QueryFullProcessImageNameW(handle, 0, path, &size) != 0;
    CloseHandle(handle);
    return ok ? std::wstring(path, size) : std::wstring();
}

std::wstring OwnExecutable() {
    wchar_t path[MAX_PATH * 4];
    const DWORD size = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return std::wstring(path, size);
}

struct Search {
    std::wstring executable;
    HWND found = nullptr;
};

BOOL CALLBACK FindHostWindow(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t name[64] = {};
    if (GetClassNameW(window, name, 64) == 0 || std::wstring(name) != kHostWindowClass)
        return TRUE;
    const std::wstring executable = ExecutableOf(window);
    if (CompareStringOrdinal(executable.c_str(), -1, search->executable.c_str(), -1, TRUE) !=
        CSTR_EQUAL)
        return TRUE;
    search->found = window;
    return FALSE;
}

// The first copy's window, sought for up to a second (it may be opening still).
void RaiseTheRunningCopy() {
    Search search{OwnExecutable()};
    for (int attempt = 0; attempt < 20 && search.found == nullptr; ++attempt) {
        EnumWindows(FindHostWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr)
            Sleep(50);
    }
    if (search.found == nullptr)
        return;
    if (IsIconic(search.found))
        ShowWindow(search.found, SW_RESTORE);
    SetForegroundWindow(search.found);
}

}  // namespace

bool ClaimSingleInstance(const std::string& name) {
    // Held, deliberately never closed: the mutex lasts as long as this process.
    const std::wstring mutexName = L"Local\\fernhollow-instance-" + Wide(name);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
    if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS)
        return true;
    CloseHandle(mutex);
    RaiseTheRunningCopy();
    return false;
}

bool TakeForwardRequest() {
    return false;
}

}  // namespace fernhollow
