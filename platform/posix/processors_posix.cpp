/*
 * Counts the processors the calling thread may run on, never below one.
 */
#include <sched.h>

#include <thread>

#include "platform/processors.h"

namespace fernhollow {

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    // Also reached when the kernel's mask outgrows cpu_set_t; 0 means unknown.
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? static_cast<int>(all) : 1;
}

}  // namespace fernhollow
