// The window's last size and position, remembered for the next start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fernhollow {

struct WindowPlacement {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;  // client size
    std::int32_t height = 0;
};

// What configFolder's "window" file holds, when it holds a placement a screen can show
// (a size from 100 to 20000, a position within 20000 of the origin); nullopt otherwise.
std::optional<WindowPlacement> RememberedPlacement(const std::string& configFolder);

// Writes the placement to configFolder's "window" file ("" remembers nothing).
void RememberPlacement(const std::string& configFolder, const WindowPlacement& placement);

}  // namespace fernhollow
