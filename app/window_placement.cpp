#include "app/window_placement.h"

#include <fstream>

namespace fernhollow {
namespace {

constexpr std::int32_t kMinSize = 100;
constexpr std::int32_t kMaxSize = 20000;
constexpr std::int32_t kMaxOffset = 20000;

bool Plausible(const WindowPlacement& p) {
    return p.width >= kMinSize && p.width <= kMaxSize && p.height >= kMinSize &&
           p.height <= kMaxSize && p.x >= -kMaxOffset && p.x <= kMaxOffset && p.y >= -kMaxOffset &&
           p.y <= kMaxOffset;
}

}  // namespace

std::optional<WindowPlacement> RememberedPlacement(const std::string& configFolder) {
    if (configFolder.empty())
        return std::nullopt;
    std::ifstream file(configFolder + "window");
    WindowPlacement placement;
    if (!(file >> placement.x >> placement.y >> placement.width >> placement.height) ||
        !Plausible(placement))
        return std::nullopt;
    return placement;
}

void RememberPlacement(const std::string& configFolder, const WindowPlacement& placement) {
    if (configFolder.empty() || !Plausible(placement))
        return;
    std::ofstream(configFolder + "window") << placement.x << ' ' << placement.y << ' '
                                           << placement.width << ' ' << placement.height << '\n';
}

}  // namespace fernhollow
