// The log-file check on POSIX: open(O_APPEND | O_CREAT).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log_folder.h"

namespace fernhollow::log_folder {

std::string TryAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::strerror(errno);
    close(fd);
    return {};
}

}  // namespace fernhollow::log_folder
