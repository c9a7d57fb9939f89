/*
 * Writes and removes a registry value named after the running executable; both functions take the
 * name from one helper, so the second deletes what the first wrote, and both return 0 even when
 * the key cannot be had.
 */
#include "server/browser_emulation.h"

#include "platform/program_folder.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace fernhollow {

std::u16string BrowserEmulationValueName() {
    return Utf8ToUtf16(ExecutableFileName());
}

std::int32_t SetBrowserEmulation() {
    const std::u16string name = BrowserEmulationValueName();
    const RegistryKey key =
        RegistryCreateKey(kBrowserEmulationKey, /*isVolatile=*/true, RegistryAccess::AllAccess);
    if (key != 0) {
        RegistrySetDword(key, name, kBrowserEmulationValue);
        RegistryCloseKey(key);
    }
    return 0;
}

std::int32_t ClearBrowserEmulation() {
    const std::u16string name = BrowserEmulationValueName();
    // Opened rather than created: without the key there is no value to remove.
    const RegistryKey key = RegistryOpenKey(kBrowserEmulationKey, RegistryAccess::SetValue);
    if (key != 0) {
        RegistryDeleteValue(key, name);
        RegistryCloseKey(key);
    }
    return 0;
}

}  // namespace fernhollow
