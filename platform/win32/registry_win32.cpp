// The registry layer on Windows: the current user's real hive (HKEY_CURRENT_USER).
// Handles are small numbers standing for open HKEYs, so the interface stays the same as
// the in-process stand-in's. Besides the program's operations it keeps what the tests
// need: a read-only switch, and ResetRegistry, which deletes the keys this process
// created (deepest first) and closes every handle, so a test leaves the hive as it found it.
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

struct Hive {
    std::mutex mutex;
    std::map<RegistryKey, HKEY> handles;
    std::set<std::u16string> created;  // upper-cased paths of keys this process created
    RegistryKey nextHandle = 1;
    bool readOnly = false;
};

Hive& TheHive() {
    static Hive hive;
    return hive;
}

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::u16string Trimmed(const std::u16string& path) {
    std::u16string trimmed = path;
    while (!trimmed.empty() && trimmed.back() == u'\\') trimmed.pop_back();
    return trimmed;
}

REGSAM Sam(RegistryAccess access) {
    return access == RegistryAccess::AllAccess ? KEY_ALL_ACCESS : KEY_SET_VALUE;
}

RegistryKey NewHandle(Hive& hive, HKEY key) {
    RegistryKey handle = hive.nextHandle++;
    if (hive.nextHandle == 0)
        hive.nextHandle = 1;
    hive.handles[handle] = key;
    return handle;
}

HKEY Lookup(Hive& hive, RegistryKey handle) {
    auto open = hive.handles.find(handle);
    return open == hive.handles.end() ? nullptr : open->second;
}

// Remembers every key on the way down to path that does not exist yet, so that a reset can
// remove what the coming create adds (RegCreateKeyExW creates missing parents too).
void NoteMissingKeys(Hive& hive, const std::u16string& path) {
    for (size_t end = 0; end != std::u16string::npos;) {
        end = path.find(u'\\', end + 1);
        std::u16string part = path.substr(0, end);
        HKEY probe = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(part), 0, KEY_READ, &probe) == ERROR_SUCCESS)
            RegCloseKey(probe);
        else
            hive.created.insert(UpperCase(part));
    }
}

}  // namespace

RegistryKey RegistryCreateKey(const std::u16string& path, bool isVolatile, RegistryAccess access) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    const std::u16string trimmed = Trimmed(path);
    if (trimmed.empty())
        return 0;
    HKEY key = nullptr;
    if (hive.readOnly) {
        // Without write rights an existing key still opens; nothing new is created.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(trimmed), 0, Sam(access), &key) != ERROR_SUCCESS)
            return 0;
        return NewHandle(hive, key);
    }
    NoteMissingKeys(hive, trimmed);
    const DWORD options = isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(trimmed), 0, nullptr, options, Sam(access), nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return 0;
    return NewHandle(hive, key);
}

RegistryKey RegistryOpenKey(const std::u16string& path, RegistryAccess access) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(Trimmed(path)), 0, Sam(access), &key) !=
        ERROR_SUCCESS)
        return 0;
    return NewHandle(hive, key);
}

bool RegistrySetDword(RegistryKey handle, const std::u16string& name, std::uint32_t value) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    HKEY key = Lookup(hive, handle);
    if (!key || hive.readOnly)
        return false;
    const DWORD data = value;
    return RegSetValueExW(key, Wide(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data) == ERROR_SUCCESS;
}

bool RegistryDeleteValue(RegistryKey handle, const std::u16string& name) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    HKEY key = Lookup(hive, handle);
    if (!key || hive.readOnly)
        return false;
    return RegDeleteValueW(key, Wide(name)) == ERROR_SUCCESS;
}

void RegistryCloseKey(RegistryKey handle) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    auto open = hive.handles.find(handle);
    if (open == hive.handles.end())
        return;
    RegCloseKey(open->second);
    hive.handles.erase(open);
}

std::optional<std::uint32_t> RegistryQueryDword(const std::u16string& path,
                                                const std::u16string& name) {
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, Wide(Trimmed(path)), Wide(name), RRF_RT_REG_DWORD, nullptr,
                     &data, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return static_cast<std::uint32_t>(data);
}

// The registry tells volatility only by refusal: a volatile key takes no non-volatile child.
bool RegistryKeyIsVolatile(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(Trimmed(path)), 0, KEY_CREATE_SUB_KEY, &key) !=
        ERROR_SUCCESS)
        return false;
    static const wchar_t kProbe[] = L"fernhollow volatility probe";
    HKEY child = nullptr;
    DWORD disposition = 0;
    const LSTATUS status = RegCreateKeyExW(key, kProbe, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_READ, nullptr, &child, &disposition);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(child);
        if (disposition == REG_CREATED_NEW_KEY)
            RegDeleteKeyW(key, kProbe);
    }
    RegCloseKey(key);
    return status == ERROR_CHILD_MUST_BE_VOLATILE;
}

void SetRegistryReadOnly(bool readOnly) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    hive.readOnly = readOnly;
}

void ResetRegistry() {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    for (const auto& [handle, key] : hive.handles) RegCloseKey(key);
    hive.handles.clear();
    // Longest paths first: children before their parents.
    std::vector<std::u16string> created(hive.created.begin(), hive.created.end());
    std::sort(created.begin(), created.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::u16string& path : created) RegDeleteKeyW(HKEY_CURRENT_USER, Wide(path));
    hive.created.clear();
    hive.readOnly = false;
}

}  // namespace fernhollow
