// The C runtime's forms, which set errno as their POSIX namesakes do.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/path_status.h"

namespace fernhollow {

PathStatus StatusOfPath(const std::string& path) {
    struct _stat64 info {};
    if (_stat64(path.c_str(), &info) != 0)
        return {errno, false, 0};
    return {0, (info.st_mode & _S_IFMT) == _S_IFREG, static_cast<std::uint64_t>(info.st_size)};
}

int OpenForReadingError(const std::string& path) {
    const int fd = _open(path.c_str(), _O_RDONLY);
    if (fd < 0)
        return errno;
    _close(fd);
    return 0;
}

}  // namespace fernhollow
