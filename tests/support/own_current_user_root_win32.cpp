// Linked into a Windows test program, this gives each of its processes a current-user root
// of its own, put in the place of HKEY_CURRENT_USER before the first test: the key
// Software\fernhollow-tests\<process id> of the user's hive. The processes CTest runs side
// by side then never see one another's keys and values (every server started sets its
// emulation value under the test program's name), and no test depends on, or touches,
// what the user's own hive holds.
//
// The root is an ordinary key, not a volatile one: the registry tests create stable keys,
// which a volatile parent refuses. It is removed when the process ends normally; roots
// left by processes that did not (death tests end with _Exit) are removed by the next
// test process that starts.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t kRoots[] = L"Software\\fernhollow-tests";

// A process that cannot be opened for another reason than its absence counts as running.
bool ProcessRuns(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Removes the roots of processes that no longer run (and this process's id's, reused).
void RemoveLeftRoots(HKEY roots) {
    std::vector<std::wstring> left;
    wchar_t name[64];
    for (DWORD i = 0;; ++i) {
        DWORD length = 64;
        if (RegEnumKeyExW(roots, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const DWORD id = std::wcstoul(name, nullptr, 10);
        if (id == GetCurrentProcessId() || !ProcessRuns(id))
            left.emplace_back(name);
    }
    for (const std::wstring& root : left) RegDeleteTreeW(roots, root.c_str());
}

class OwnCurrentUserRoot {
  public:
    OwnCurrentUserRoot() {
        HKEY roots = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRoots, 0, KEY_ALL_ACCESS, &roots) == 0) {
            RemoveLeftRoots(roots);
            RegCloseKey(roots);
        }
        // By its whole path, and again if that fails: another process that ends may remove
        // the empty parent at any moment, and this makes it anew.
        const std::wstring path = std::wstring(kRoots) + L"\\" + name_;
        LSTATUS created = 1;
        for (int attempt = 0; attempt < 5 && created != 0; ++attempt) {
            created = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &root_, nullptr);
        }
        // The handle stays open: the override refers to it for the life of the process.
        if (created != 0 || RegOverridePredefKey(HKEY_CURRENT_USER, root_) != 0)
            Fail();
    }
    ~OwnCurrentUserRoot() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root_);
        HKEY roots = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRoots, 0, KEY_ALL_ACCESS, &roots) == 0) {
            RegDeleteTreeW(roots, name_.c_str());
            RegCloseKey(roots);
            RegDeleteKeyW(HKEY_CURRENT_USER, kRoots);  // refused while another root is left
        }
    }
    OwnCurrentUserRoot(const OwnCurrentUserRoot&) = delete;
    OwnCurrentUserRoot& operator=(const OwnCurrentUserRoot&) = delete;

  private:
    [[noreturn]] static void Fail() {
        std::fprintf(stderr, "no current-user root of this test process's own\n");
        std::abort();
    }

    const std::wstring name_ = std::to_wstring(GetCurrentProcessId());
    HKEY root_ = nullptr;
};
const OwnCurrentUserRoot ownCurrentUserRoot;

}  // namespace
