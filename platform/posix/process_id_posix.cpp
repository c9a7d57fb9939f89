#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/process_id.h"

namespace fernhollow {

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

bool ProcessHasEnded(std::uint32_t id) {
    // Signal 0 checks for the process without sending anything; EPERM: it runs as another user.
    if (id == 0 || id > static_cast<std::uint32_t>(INT32_MAX))
        return false;
    return ::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

void AfterForkInChild(void (*action)()) {
    pthread_atfork(nullptr, nullptr, action);
}

}  // namespace fernhollow
