// The web view's browser-emulation value in the current user's hive (the registry
// stand-in): present while the server runs, named after the executable's file name.
#pragma once

#include <cstdint>
#include <string>

namespace fernhollow {

inline constexpr char16_t kBrowserEmulationKey[] =
    u"SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
inline constexpr std::uint32_t kBrowserEmulationValue = 11001;

// The value's name: the running executable's file name.
std::u16string BrowserEmulationValueName();

// Creates the key (volatile) when absent and sets the value to 11001. Always 0; a key
// that cannot be created or a value that cannot be written is ignored.
std::int32_t SetBrowserEmulation();

// Deletes the value when key and value exist. Always 0.
std::int32_t ClearBrowserEmulation();

}  // namespace fernhollow
