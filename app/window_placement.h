// The window's last size and position, remembered for the next start.
#pragma once

#include <optional>
#include <string>

#include "platform/host_window.h"

namespace fernhollow {

// What configFolder's "window" file holds, when it holds a placement a screen can show
// (a client size from 100 to 20000, a position within 20000 of the origin, or none);
// nullopt otherwise.
std::optional<HostWindowPlacement> RememberedPlacement(const std::string& configFolder);

// Writes the placement to configFolder's "window" file ("" remembers nothing).
void RememberPlacement(const std::string& configFolder, const HostWindowPlacement& placement);

}  // namespace fernhollow
