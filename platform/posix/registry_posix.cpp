/*
 * Holds a registry of 32-bit values in memory for as long as the process runs. Creating or opening
 * a key yields a numbered handle, and values are changed through it, while queries take a path
 * instead. A handle stores the key's path rather than a pointer, so each change looks the key up
 * again. One mutex guards the maps, the handle counter and the read-only flag. The public
 * functions take it, and the helpers must not, since it is not recursive.
 */
#include <map>
#include <mutex>

#include "platform/registry.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

struct Key {
    bool isVolatile = false;
    std::map<std::u16string, std::uint32_t> values;  // value names compare case-insensitively
};

struct OpenHandle {
    std::u16string path;
    RegistryAccess access;
};

struct Hive {
    std::mutex mutex;
    std::map<std::u16string, Key> keys;  // by upper-cased path
    std::map<RegistryKey, OpenHandle> handles;
    RegistryKey nextHandle = 1;
    bool readOnly = false;
};

Hive& TheHive() {
    static Hive hive;
    return hive;
}

std::u16string Normalise(const std::u16string& path) {
    std::u16string upper = UpperCase(path);
    while (!upper.empty() && upper.back() == u'\\') upper.pop_back();
    return upper;
}

RegistryKey NewHandle(Hive& hive, const std::u16string& path, RegistryAccess access) {
    RegistryKey handle = hive.nextHandle++;
    // 0 tells callers that no key was opened, so the counter skips it on wrapping round.
    if (hive.nextHandle == 0)
        hive.nextHandle = 1;
    hive.handles[handle] = {path, access};
    return handle;
}

// The key at `path`; null when there is none. Called with hive.mutex held.
const Key* FindKey(const Hive& hive, const std::u16string& path) {
    auto key = hive.keys.find(Normalise(path));
    return key != hive.keys.end() ? &key->second : nullptr;
}

// The key an open handle stands for, when the hive may be written; null otherwise.
// Called with hive.mutex held.
Key* WritableKey(Hive& hive, RegistryKey handle) {
    auto open = hive.handles.find(handle);
    if (open == hive.handles.end() || hive.readOnly)
        return nullptr;
    auto key = hive.keys.find(open->second.path);
    return key != hive.keys.end() ? &key->second : nullptr;
}

}  // namespace

RegistryKey RegistryCreateKey(const std::u16string& path, bool isVolatile, RegistryAccess access) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    std::u16string key = Normalise(path);
    if (key.empty())
        return 0;
    // An existing key is opened as it stands, even in a read-only hive, and keeps its own volatile
    // setting whatever the caller asks for.
    if (!hive.keys.contains(key)) {
        if (hive.readOnly)
            return 0;
        // Create every missing key on the way down, each with the requested option.
        for (size_t pos = key.find(u'\\'); pos != std::u16string::npos;
             pos = key.find(u'\\', pos + 1)) {
            // For A\B\C this adds A, then A\B. try_emplace leaves a key that already exists
            // untouched, values included.
            hive.keys.try_emplace(key.substr(0, pos), Key{isVolatile, {}});
        }
        hive.keys[key] = Key{isVolatile, {}};
    }
    return NewHandle(hive, key, access);
}

RegistryKey RegistryOpenKey(const std::u16string& path, RegistryAccess access) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    std::u16string key = Normalise(path);
    if (!hive.keys.contains(key))
        return 0;
    return NewHandle(hive, key, access);
}

bool RegistrySetDword(RegistryKey handle, const std::u16string& name, std::uint32_t value) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    Key* key = WritableKey(hive, handle);
    if (key == nullptr)
        return false;
    key->values[UpperCase(name)] = value;
    return true;
}

bool RegistryDeleteValue(RegistryKey handle, const std::u16string& name) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    Key* key = WritableKey(hive, handle);
    // Deleting a value that is not there returns false, as a bad handle does.
    return key != nullptr && key->values.erase(UpperCase(name)) == 1;
}

void RegistryCloseKey(RegistryKey handle) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    hive.handles.erase(handle);
}

std::optional<std::uint32_t> RegistryQueryDword(const std::u16string& path,
                                                const std::u16string& name) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    const Key* key = FindKey(hive, path);
    if (key == nullptr)
        return std::nullopt;
    auto value = key->values.find(UpperCase(name));
    if (value == key->values.end())
        return std::nullopt;
    return value->second;
}

bool RegistryKeyIsVolatile(const std::u16string& path) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    const Key* key = FindKey(hive, path);
    return key != nullptr && key->isVolatile;
}

// Read-only stops new keys and value changes; opening existing keys and querying still work.
void SetRegistryReadOnly(bool readOnly) {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    hive.readOnly = readOnly;
}

// nextHandle keeps counting, so a handle from before the reset does not match the next ones given
// out.
void ResetRegistry() {
    Hive& hive = TheHive();
    std::lock_guard<std::mutex> lock(hive.mutex);
    hive.keys.clear();
    hive.handles.clear();
    hive.readOnly = false;
}

}  // namespace fernhollow
