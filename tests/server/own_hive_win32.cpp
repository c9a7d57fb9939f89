// On Windows every server test process works in a current-user root of its own: a volatile
// key per process, put in the place of HKEY_CURRENT_USER before the first test. Each
// server started sets its emulation value under the test program's name, so without this
// the processes CTest runs side by side would see and remove one another's value, and
// leave the emulation key behind for the platform tests, which expect to create it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct OwnCurrentUserRoot {
    OwnCurrentUserRoot() {
        const std::wstring path =
            L"Software\\fernhollow-server-tests\\" + std::to_wstring(GetCurrentProcessId());
        HKEY root = nullptr;
        // The handle stays open: the override refers to it for the life of the process.
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &root, nullptr) != ERROR_SUCCESS ||
            RegOverridePredefKey(HKEY_CURRENT_USER, root) != ERROR_SUCCESS) {
            std::fprintf(stderr, "server tests: no current-user root of their own\n");
            std::abort();
        }
    }
};
const OwnCurrentUserRoot ownCurrentUserRoot;

}  // namespace
