// fernpack's commands. Each one is run with its arguments parsed and counted against its
// row of the command table (tools/fernpack.cpp) and returns the exit status.
#pragma once

#include <string>

#include "command_line.h"

namespace fernhollow::tools {

// Prints problem and the usage text on standard error; returns kExitUsage.
int UsageError(const std::string& problem);

// create's number of jobs when --jobs is not given: the processors this process may use.
int DefaultJobs();

int CreateCommand(const ParsedArgs& args);   // PACK FOLDER... [options]
int ListCommand(const ParsedArgs& args);     // PACK
int ExtractCommand(const ParsedArgs& args);  // PACK DEST [PATH...]
int CatCommand(const ParsedArgs& args);      // PACK PATH
int VerifyCommand(const ParsedArgs& args);   // PACK

}  // namespace fernhollow::tools
