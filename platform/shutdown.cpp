#include "shutdown.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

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
        _exit(0);
    });
    // A second thread arriving here waits for the first to end the process.
    for (;;) pause();
}

}  // namespace fernhollow
