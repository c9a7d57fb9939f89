// The state folder and the log-file check on POSIX: $XDG_STATE_HOME or ~/.local/state, made
// with mode 0700; open(O_APPEND | O_CREAT).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/log_folder.h"

namespace fernhollow::log_folder {
namespace {

// Absolute value of an environment variable, or "".
std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

// Makes folder and its missing parents; "" when it is there afterwards, else the reason.
std::string MakeFolders(const std::string& folder) {
    for (std::size_t end = folder.find('/', 1); end != std::string::npos;
         end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return part + ": " + std::strerror(errno);
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return folder + ": " + std::strerror(errno);
    return S_ISDIR(info.st_mode) ? std::string() : folder + ": " + std::strerror(ENOTDIR);
}

}  // namespace

std::string ProgramName(const std::string& executableName) {
    return executableName;
}

std::string StateFolder(const std::string& programName, std::string* problem) {
    std::string state = AbsoluteVariable("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = AbsoluteVariable("HOME");
        if (home.empty()) {
            *problem = "no state folder (neither XDG_STATE_HOME nor HOME is an absolute path)";
            return {};
        }
        state = home + "/.local/state";
    }
    const std::string folder = state + "/" + programName + "/";
    *problem = MakeFolders(folder);
    return problem->empty() ? folder : std::string();
}

std::string TryAppend(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::strerror(errno);
    close(fd);
    return {};
}

}  // namespace fernhollow::log_folder
