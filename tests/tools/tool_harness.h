// Running the built fernpack as a user would, in private temporary folders, with test
// data and packs written by hand (tests/support/raw_pack.h) to feed it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_io.h"
#include "tests/support/raw_pack.h"
#include "tests/support/temp_dir.h"

namespace fernhollow::test {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;  // exit status; -1 when the process did not exit normally or never ran
    int signal = 0;   // the signal that ended it, if any
    // Why the tool never ran (the user switch or the exec failed, with the system's reason);
    // empty when it ran. Its exit status is then no answer of the tool's.
    std::string notRun;
    std::string out;               // standard output
    std::string err;               // standard error
    std::string Describe() const;  // for failure messages
};

// Runs fernpack with args in workDir (the current folder when empty), standard input
// from /dev/null.
RunResult RunFernpack(const std::vector<std::string>& args, const fs::path& workDir = {});

// Runs fernpack as the user uid with group gid (and no other groups), which needs root. The
// tool runs from a copy in a folder of mode 0755 under /tmp, since the build folder may lie
// where that user cannot reach (root's home, mode 0700); notRun says why it did not run,
// also for an exit of 126 or 127 (the system's answer, not the tool's).
RunResult RunFernpackAs(uid_t uid, gid_t gid, const std::vector<std::string>& args);

// Runs a shell command line; for tools that need a terminal (script).
RunResult RunShell(const std::string& commandLine);

// The path of the built fernpack.
std::string FernpackPath();

// Every file, folder and link below root, by relative path: file contents, "<dir>" or
// "<link>" + target. Paths listed in `skip` (relative) are left out with what they hold.
std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip = {});

// Deterministic test data: text-like or incompressible.
std::string TextData(size_t size, std::uint32_t seed);
std::string RandomData(size_t size, std::uint32_t seed);

}  // namespace fernhollow::test
