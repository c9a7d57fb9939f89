#include <windows.h>

#include "platform/process_id.h"

namespace fernhollow {

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

bool ProcessHasEnded(std::uint32_t id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no process of that id
    // A process that has ended stays openable while someone holds a handle to it.
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

void AfterForkInChild(void (*)()) {}  // no fork on Windows

}  // namespace fernhollow
