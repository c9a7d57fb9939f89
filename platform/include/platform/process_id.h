// Process ids for the names of temporary files: this process's own, and whether the process
// of a given id has ended. One implementation per platform, chosen by CMake.
#pragma once

#include <cstdint>
#include <string>

namespace fernhollow {

std::uint32_t CurrentProcessId();

// True only when no process of that id is running now (one of another user still runs). An
// id the system has given to a new process since counts as running.
bool ProcessHasEnded(std::uint32_t id);

// Runs `action` in the child of every later fork of this process, before the child goes
// on (where processes fork; elsewhere nothing).
void AfterForkInChild(void (*action)());

// RemoveEndedTemporaries(folder) the first time this process asks for that folder text; for
// the file layers' StageBeneath. A folder the caller has just made holds nothing to remove
// (madeNow): it is only noted as done.
void RemoveEndedTemporariesOnce(const std::u16string& folder, bool madeNow = false);

}  // namespace fernhollow
