// A window resized from outside and then maximised, on a display with a window manager,
// for the placement test:
//
//   placement_run <width> <height>
//
// opens the window at 400x300, has xdotool resize it to width x height, lets it settle
// (the layer takes the placement to go back to once a window has been still for a
// quarter of a second), maximises it and, once the layer reports it maximised, prints
// "<x> <y> <width> <height> <maximized> <client width> <client height>": the placement
// it goes back to and the size it has now; "not maximised" after 20 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host_window.h"

namespace {

bool gAllocated = false;

std::int32_t OnSize() {
    gAllocated = true;
    return 0;
}

// Pumps the window system until done() holds or 20 s have passed.
template <typename Condition>
bool PumpUntil(Condition done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    fernhollow::WindowEvent event;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        fernhollow::WaitWindowEvent(20, &event);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace fernhollow;
    if (argc != 3 || !InitWindowSystem())
        return 2;
    const std::int32_t width = std::atoi(argv[1]);
    const std::int32_t height = std::atoi(argv[2]);
    BindSizeChanged(OnSize);
    HostWindow* window = OpenHostWindow(u"placement run", 50, 60, 400, 300, WindowFrame{});
    if (window == nullptr || !PumpUntil([] { return gAllocated; }))
        return 2;
    const std::string resize = "xdotool search --sync --name '^placement run$' windowsize %@ " +
                               std::to_string(width) + " " + std::to_string(height);
    if (std::system(resize.c_str()) != 0)
        return 2;
    HostWindowPlacement placement;
    if (!PumpUntil([&] {
            GetHostWindowPlacement(window, &placement);
            return placement.width == width && placement.height == height;
        }))
        return 3;
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    PumpUntil([&] { return std::chrono::steady_clock::now() > settled; });
    MaximizeHostWindow(window);
    const bool maximized = PumpUntil([&] {
        GetHostWindowPlacement(window, &placement);
        return placement.maximized;
    });
    std::int32_t clientWidth = 0;
    std::int32_t clientHeight = 0;
    GetClientSize(window, &clientWidth, &clientHeight);
    if (maximized)
        std::printf("%d %d %d %d %d %d %d\n", placement.x, placement.y, placement.width,
                    placement.height, placement.maximized ? 1 : 0, clientWidth, clientHeight);
    else
        std::printf("not maximised\n");
    ReleaseWindowSystem();
    return 0;
}
