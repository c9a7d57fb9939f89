// A stand-in for the current user's registry hive: an in-process store of keys holding
// named 32-bit values. Volatile by nature (it lives as long as the process), it keeps
// the contract of the operations the program uses: create-or-open, open, set, delete,
// close. Key paths are backslash paths, compared without regard to letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fernhollow {

enum class RegistryAccess { AllAccess, SetValue };

// 0 is never a valid key handle.
using RegistryKey = std::uint32_t;

// Opens the key, creating it (and any missing keys above it) when absent. A key created
// with isVolatile set is marked volatile; an existing key is opened unchanged.
// Returns 0 when creation is refused (see SetRegistryReadOnly).
RegistryKey RegistryCreateKey(const std::u16string& path, bool isVolatile, RegistryAccess access);

// Opens an existing key; 0 when it does not exist.
RegistryKey RegistryOpenKey(const std::u16string& path, RegistryAccess access);

// Sets a 32-bit value (REG_DWORD). False for an invalid handle or when refused.
bool RegistrySetDword(RegistryKey handle, const std::u16string& name, std::uint32_t value);

// Deletes a value. False when the handle is invalid, writing is refused, or the value is absent.
bool RegistryDeleteValue(RegistryKey handle, const std::u16string& name);

// Releases a handle; closing 0 or a closed handle does nothing.
void RegistryCloseKey(RegistryKey handle);

// Inspection, for tests and diagnostics: the value, or nothing when key or value is absent.
std::optional<std::uint32_t> RegistryQueryDword(const std::u16string& path,
                                                const std::u16string& name);
bool RegistryKeyIsVolatile(const std::u16string& path);

// Makes every create, set and delete fail, as a hive without write rights would.
void SetRegistryReadOnly(bool readOnly);

// Empties the store (tests start from a fresh hive).
void ResetRegistry();

}  // namespace fernhollow
