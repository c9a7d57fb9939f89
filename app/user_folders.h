// The user's own folders for one program: settings it remembers, and the page's storage.
// Each is made on demand (mode 0700 for what is made) and ends with a separator; "" when
// it can be neither found nor made.
#pragma once

#include <string>

namespace fernhollow {

// $XDG_CONFIG_HOME/<program>/, or ~/.config/<program>/; Windows: %LOCALAPPDATA%\<program>\.
std::string UserConfigFolder(const std::string& programName);

// $XDG_DATA_HOME/<program>/, or ~/.local/share/<program>/; Windows: %LOCALAPPDATA%\<program>\.
std::string UserDataFolder(const std::string& programName);

// $XDG_STATE_HOME/<program>/, or ~/.local/state/<program>/; Windows: %LOCALAPPDATA%\<program>\.
// "" with *problem set to the reason when it can be neither found nor made.
std::string UserStateFolder(const std::string& programName, std::string* problem);

// The program's name for these folders: the executable's file name without ".exe".
std::string ProgramNameOf(const std::string& executableName);
std::string ProgramName();

}  // namespace fernhollow
