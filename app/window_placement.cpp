/*
 * Keeps the window's placement as one line of five numbers in a text file: x, y, width, height and
 * a maximized flag. Reading and writing must keep the same order, and both apply Plausible, so a
 * value outside the limits is neither stored nor taken back.
 */
#include "window_placement.h"

#include <fstream>

namespace fernhollow {
namespace {

constexpr std::int32_t kMinSize = 100;
constexpr std::int32_t kMaxSize = 20000;
constexpr std::int32_t kMaxOffset = 20000;

bool PlausiblePosition(std::int32_t v) {
    return v == kAnyPosition || (v >= -kMaxOffset && v <= kMaxOffset);
}

bool Plausible(const HostWindowPlacement& p) {
    return p.width >= kMinSize && p.width <= kMaxSize && p.height >= kMinSize &&
           p.height <= kMaxSize && PlausiblePosition(p.x) && PlausiblePosition(p.y);
}

}  // namespace

std::optional<HostWindowPlacement> RememberedPlacement(const std::string& configFolder) {
    if (configFolder.empty())
        return std::nullopt;
    std::ifstream file(configFolder + "window");
    HostWindowPlacement placement;
    int maximized = 0;
    // A missing file, a cut-off line such as "40 60 1024" and a flag of 2 all end here, as if
    // nothing were remembered.
    if (!(file >> placement.x >> placement.y >> placement.width >> placement.height >> maximized) ||
        (maximized != 0 && maximized != 1) || !Plausible(placement))
        return std::nullopt;
    placement.maximized = maximized != 0;
    return placement;
}

void RememberPlacement(const std::string& configFolder, const HostWindowPlacement& placement) {
    if (configFolder.empty() || !Plausible(placement))
        return;
    // Opening replaces the old content, and the temporary stream closes the file at the end of the
    // statement.
    std::ofstream(configFolder + "window")
        << placement.x << ' ' << placement.y << ' ' << placement.width << ' ' << placement.height
        << ' ' << (placement.maximized ? 1 : 0) << '\n';
}

}  // namespace fernhollow
