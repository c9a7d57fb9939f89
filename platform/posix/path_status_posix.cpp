/*
 * Reports on a path with errno values, where 0 means success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/path_status.h"

namespace fernhollow {

PathStatus StatusOfPath(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file counts as one.
    if (stat(path.c_str(), &info) != 0)
        return {errno, false, 0};
    return {0, S_ISREG(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

int OpenForReadingError(const std::string& path) {
    // A folder opens too, so 0 does not promise a regular file.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

}  // namespace fernhollow
