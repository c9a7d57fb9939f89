/*
 * Tries the program folder, then the user's state folder, and settles on the first where both logs
 * open for appending. Failures are collected as text, not thrown. The problem text stays empty
 * exactly when a folder passed.
 */
#include "log_folder.h"

#include "user_folders.h"

namespace fernhollow {
namespace {

// "" when both logs can be opened in folder, else the first failure as "FILE: reason".
std::string LogsOpenIn(const std::string& folder) {
    // When error.log opens but access.log fails, a newly created error.log stays behind.
    for (const char* name : {"error.log", "access.log"}) {
        const std::string path = folder + name;
        if (const std::string reason = log_folder::TryAppend(path); !reason.empty()) {
            std::string problem = path;
            problem += ": ";
            problem += reason;
            return problem;
        }
    }
    return {};
}

}  // namespace

LogFolderChoice ChooseLogFolder(const std::string& programFolder,
                                const std::string& executableName) {
    const std::string inProgramFolder = LogsOpenIn(programFolder);
    if (inProgramFolder.empty())
        return {programFolder, {}};
    std::string problem;
    const std::string state = UserStateFolder(ProgramNameOf(executableName), &problem);
    // Without a state folder the program folder is still returned, along with both reasons.
    if (state.empty())
        return {programFolder, inProgramFolder + "; " + problem};
    const std::string inState = LogsOpenIn(state);
    if (inState.empty())
        return {state, {}};
    return {state, inProgramFolder + "; " + inState};
}

}  // namespace fernhollow
