#include "platform/shutdown.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fernhollow {

namespace {
std::atomic<ShutdownHook> gHook{nullptr};
}  // namespace

void SetShutdownHook(ShutdownHook hook) {
    gHook.store(hook);
}

void EndProcess() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (ShutdownHook hook = gHook.load())
            hook();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    });
    // A second thread arriving here waits for the first to end the process.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace fernhollow
