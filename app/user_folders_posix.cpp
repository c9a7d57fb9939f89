/*
 * Finds a program's config, data and state folders by the XDG variables, makes them when missing,
 * and can say why that failed. The three public functions differ in the variable and the fallback
 * under HOME that they hand to XdgFolder, which chooses the path and leaves the making to
 * MakeFolders. The reason travels back as a string, where empty means success; only
 * UserStateFolder passes it on to its caller.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/program_folder.h"
#include "user_folders.h"

namespace fernhollow {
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
        // EEXIST is the normal case for the upper parts, such as "/home". The first part that
        // fails otherwise is the one named in the reason.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return part + ": " + std::strerror(errno);
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0)
        return folder + ": " + std::strerror(errno);
    // stat has succeeded here, so errno says nothing about this case and ENOTDIR is named
    // directly.
    return S_ISDIR(info.st_mode) ? std::string() : folder + ": " + std::strerror(ENOTDIR);
}

// $variable/<program>/, else ~/homeRelative/<program>/, made when missing.
std::string XdgFolder(const char* variable, const char* homeRelative, const std::string& program,
                      std::string* problem) {
    std::string base = AbsoluteVariable(variable);
    // HOME is consulted only when the variable gives no absolute path; a variable whose folder
    // cannot be made does not fall back to it.
    if (base.empty()) {
        const std::string home = AbsoluteVariable("HOME");
        if (home.empty()) {
            *problem =
                std::string("no folder (neither ") + variable + " nor HOME is an absolute path)";
            return {};
        }
        base = home + "/" + homeRelative;
    }
    const std::string folder = base + "/" + program + "/";
    *problem = MakeFolders(folder);
    // problem must not be null: it is written on every path, and success leaves it empty.
    return problem->empty() ? folder : std::string();
}

}  // namespace

std::string UserConfigFolder(const std::string& programName) {
    std::string problem;
    return XdgFolder("XDG_CONFIG_HOME", ".config", programName, &problem);
}

std::string UserDataFolder(const std::string& programName) {
    std::string problem;
    return XdgFolder("XDG_DATA_HOME", ".local/share", programName, &problem);
}

std::string UserStateFolder(const std::string& programName, std::string* problem) {
    return XdgFolder("XDG_STATE_HOME", ".local/state", programName, problem);
}

std::string ProgramNameOf(const std::string& executableName) {
    return executableName;
}

std::string ProgramName() {
    return ProgramNameOf(ExecutableFileName());
}

}  // namespace fernhollow
