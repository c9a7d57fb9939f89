// Ending the process from any thread, through the program's own shutdown.
//
// Fatal errors (of the pack library, of the request dispatcher) end the process from the
// thread that met them. The program installs a hook that releases what must be released
// (for the server: the browser-emulation value); the process then ends with exit code 0.
#pragma once

namespace fernhollow {

using ShutdownHook = void (*)();

// Sets the hook run by EndProcess (nullptr: none). Set it once at start-up.
void SetShutdownHook(ShutdownHook hook);

// Runs the hook (once, even when several threads end the process at the same time),
// flushes standard output and error, and ends the process with exit code 0.
// Static destructors do not run: other threads may still be working.
[[noreturn]] void EndProcess();

}  // namespace fernhollow
