// Threads that no signal interrupts.
#pragma once

#include <functional>

namespace fernhollow {

// Runs start on the calling thread with every signal blocked but those a fault raises
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT), then gives the thread its
// mask back. The threads start makes inherit that mask: a signal sent to the process goes
// to a thread that takes it, and never cuts short a wait of theirs (a wait that ends with
// EINTR and is not restarted). Windows has no such signals; there it only runs start.
void StartThreadsWithoutSignals(const std::function<void()>& start);

}  // namespace fernhollow
