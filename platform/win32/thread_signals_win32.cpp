/*
 * Runs start directly on the calling thread, with no signal mask changed.
 */
#include "platform/thread_signals.h"

namespace fernhollow {

void StartThreadsWithoutSignals(const std::function<void()>& start) {
    start();
}

}  // namespace fernhollow
