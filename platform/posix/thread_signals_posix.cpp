/*
 * Runs a callback with all but the fault signals blocked; threads it starts inherit that mask.
 */
#include <pthread.h>

#include <csignal>

#include "platform/thread_signals.h"

namespace fernhollow {

void StartThreadsWithoutSignals(const std::function<void()>& start) {
    sigset_t blocked;
    sigfillset(&blocked);
    // A blocked SIGSEGV raised by a thread's own fault would kill the process without running its
    // handler.
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&blocked, fault);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &blocked, &before);
    try {
        start();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace fernhollow
