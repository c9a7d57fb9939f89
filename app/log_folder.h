// Where CivetWeb's error.log and access.log go.
#pragma once

#include <string>

namespace fernhollow {

struct LogFolderChoice {
    std::string folder;   // ends with the platform's separator
    std::string problem;  // empty, or why no folder can hold the logs (then `folder` is the
                          // last one tried, and CivetWeb writes no logs)
};

// The program folder when both logs can be opened for appending there (a portable build),
// else the user's state folder for the program, made when missing (mode 0700 for what is
// made): on POSIX $XDG_STATE_HOME/<program>/, or ~/.local/state/<program>/ when
// XDG_STATE_HOME is unset, empty or not absolute; on Windows %LOCALAPPDATA%\<program>\,
// <program> being the executable's name without ".exe". The check opens the log files
// themselves (creating them when missing), so no fixed probe name left behind by another
// run can mislead it, and an existing log the program may not write counts as unwritable.
LogFolderChoice ChooseLogFolder(const std::string& programFolder,
                                const std::string& executableName);

namespace log_folder {

// The part that differs by platform (log_folder_posix.cpp, log_folder_win32.cpp); the state
// folder is the user's (user_folders.h).

// Opens `path` for appending, creating it, and closes it again; "" when that worked, else
// the system's reason.
std::string TryAppend(const std::string& path);

}  // namespace log_folder

}  // namespace fernhollow
