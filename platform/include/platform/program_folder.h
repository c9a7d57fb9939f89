// Where the program lives and where it may put temporary files.
#pragma once

#include <string>

namespace fernhollow {

// Full path of the running executable (from /proc/self/exe), UTF-8.
std::string ExecutablePath();

// The folder of the executable, up to and including its last separator ("/opt/fh/").
std::string ProgramFolder();

// The file name part of the executable's path, extension included ("fernhollow").
std::string ExecutableFileName();

// The user's temporary folder, ending with a separator: $TMPDIR, else /tmp/.
std::string TempFolder();

// A library path as the file system takes it: every '\' becomes '/', UTF-8.
std::string ToFileSystemPath(const std::u16string& path);

}  // namespace fernhollow
