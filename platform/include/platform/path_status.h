// What the C library says of a path, for the pack tool's checks before it opens a pack and
// after it has written one: the reason is an errno value, for strerror, so the tool's
// messages read as the system's. Paths are in the file system's form (ToFileSystemPath).
// One implementation per platform, chosen by CMake.
#pragma once

#include <cstdint>
#include <string>

namespace fernhollow {

struct PathStatus {
    int error = 0;             // 0, or why the path could not be looked at (errno)
    bool regularFile = false;  // a regular file, a link to one included
    std::uint64_t size = 0;    // its length in bytes
};

PathStatus StatusOfPath(const std::string& path);

// Opens the file for reading and closes it again: 0 when it opened, else errno.
int OpenForReadingError(const std::string& path);

}  // namespace fernhollow
