#include "app/log_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace fernhollow {
namespace {

// Absolute value of an environment variable, or "".
std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

// Makes folder and its missing parents; true when it is there afterwards.
bool MakeFolders(const std::string& folder) {
    for (std::size_t end = folder.find('/', 1); end != std::string::npos;
         end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string LogFolder(const std::string& programFolder, const std::string& programName) {
    if (access(programFolder.c_str(), W_OK) == 0)
        return programFolder;
    std::string state = AbsoluteVariable("XDG_STATE_HOME");
    if (state.empty()) {
        const std::string home = AbsoluteVariable("HOME");
        if (home.empty())
            return programFolder;
        state = home + "/.local/state";
    }
    const std::string folder = state + "/" + programName + "/";
    return MakeFolders(folder) ? folder : programFolder;
}

}  // namespace fernhollow
