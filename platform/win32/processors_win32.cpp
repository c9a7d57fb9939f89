/*
 * Counts the processors in this process's affinity mask, so a mask of 0xB gives 3.
 */
#include <windows.h>

#include <bitset>
#include <thread>

#include "platform/processors.h"

namespace fernhollow {

int UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // The mask can be zero when the process has threads in several processor groups.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0)
        return static_cast<int>(std::bitset<sizeof process * 8>(process).count());
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? static_cast<int>(all) : 1;
}

}  // namespace fernhollow
