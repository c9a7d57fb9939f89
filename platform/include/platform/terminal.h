// Whether a standard stream of the process is a terminal: the standard-error message box
// prompts only on a terminal's input, and the console tools draw progress only on a
// terminal's error stream. One implementation per platform, chosen by CMake.
#pragma once

namespace fernhollow {

enum class StandardStream { Input, Error };

bool IsTerminal(StandardStream stream);

}  // namespace fernhollow
