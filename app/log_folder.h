// Where CivetWeb's error.log and access.log go.
#pragma once

#include <string>

namespace fernhollow {

// The program folder when the program may write there (a portable build), else the
// user's state folder for the program: $XDG_STATE_HOME/<program>/, or
// ~/.local/state/<program>/ when XDG_STATE_HOME is unset, empty or not absolute. The
// state folder is created on demand (mode 0700 for what is made). Ends with '/'. When no
// state folder can be found or made, the program folder all the same (CivetWeb then
// writes no logs).
std::string LogFolder(const std::string& programFolder, const std::string& programName);

}  // namespace fernhollow
