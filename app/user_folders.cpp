/*
 * Finds a program's own folders by the XDG variables and makes them on demand. Both public folder
 * functions go through XdgFolder, which picks a base folder, appends the program name and has
 * MakeFolders create the path. An empty result means that no base was found or the path could not
 * be made.
 */
#include "app/user_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/program_folder.h"

namespace fernhollow {
namespace {

// Absolute value of an environment variable, or "".
std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // A relative value counts as unset, so the result does not depend on the working directory.
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

// Makes folder and its missing parents; true when it is there afterwards.
bool MakeFolders(const std::string& folder) {
    // The search starts at 1 to skip the root's slash. Because folder ends with a slash, the last
    // part is made too: "/a/b/" makes "/a", then "/a/b".
    for (std::size_t end = folder.find('/', 1); end != std::string::npos;
         end = folder.find('/', end + 1)) {
        if (mkdir(folder.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// $variable/<program>/, else ~/homeRelative/<program>/.
std::string XdgFolder(const char* variable, const char* homeRelative, const std::string& program) {
    std::string base = AbsoluteVariable(variable);
    if (base.empty()) {
        const std::string home = AbsoluteVariable("HOME");
        if (home.empty())
            return {};
        base = home + "/" + homeRelative;
    }
    const std::string folder = base + "/" + program + "/";
    return MakeFolders(folder) ? folder : std::string();
}

}  // namespace

std::string UserConfigFolder(const std::string& programName) {
    return XdgFolder("XDG_CONFIG_HOME", ".config", programName);
}

std::string UserDataFolder(const std::string& programName) {
    return XdgFolder("XDG_DATA_HOME", ".local/share", programName);
}

std::string ProgramName() {
    return ExecutableFileName();
}

}  // namespace fernhollow
