#include "tests/tools/tool_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fernhollow::test {

namespace {

// The user a child runs as, when not the test's own.
struct Credentials {
    uid_t uid;
    gid_t gid;
};

RunResult Spawn(const std::vector<std::string>& argv, const fs::path& workDir,
                std::optional<Credentials> user = std::nullopt) {
    TempDir capture;
    const fs::path outPath = capture / "out";
    const fs::path errPath = capture / "err";
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    // In a sanitizer build a report must not pass for fernpack's own status 1.
    auto withExitCode = [](const char* name, const char* extra) {
        const char* given = std::getenv(name);
        return (given && *given ? std::string(given) + ":" : std::string()) + extra;
    };
    const std::string asanOptions = withExitCode("ASAN_OPTIONS", "exitcode=86");
    const std::string ubsanOptions = withExitCode("UBSAN_OPTIONS", "exitcode=86:halt_on_error=1");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        if (user &&
            (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
            _exit(kCannotSwitchUser);
        }
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        setenv("UBSAN_OPTIONS", ubsanOptions.c_str(), 1);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult result;
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

}  // namespace

std::string RunResult::Describe() const {
    std::ostringstream s;
    s << "status " << status << ", signal " << signal << "\n--- stdout:\n"
      << out.substr(0, 2000) << "\n--- stderr:\n"
      << err.substr(0, 2000);
    return s.str();
}

std::string FernpackPath() {
    return FERNPACK_PATH;
}

RunResult RunFernpack(const std::vector<std::string>& args, const fs::path& workDir) {
    std::vector<std::string> argv{FernpackPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, workDir);
}

RunResult RunFernpackAs(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
    std::vector<std::string> argv{FernpackPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, {}, Credentials{uid, gid});
}

RunResult RunShell(const std::string& commandLine) {
    return Spawn({"/bin/sh", "-c", commandLine}, {});
}

std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip) {
    std::map<std::string, std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string rel = fs::relative(it->path(), root).string();
        bool skipped = false;
        for (const std::string& s : skip) {
            if (rel == s || rel.rfind(s + "/", 0) == 0)
                skipped = true;
        }
        if (skipped) {
            if (it->is_directory(error) && !it->is_symlink(error))
                it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink(error)) {
            out[rel] = "<link>" + fs::read_symlink(it->path(), error).string();
        } else if (it->is_directory(error)) {
            out[rel] = "<dir>";
        } else {
            out[rel] = ReadFile(it->path());
        }
    }
    return out;
}

std::string TextData(size_t size, std::uint32_t seed) {
    static const char* const kWords[] = {"pack",   "index", "stream", "<div>",  "</div>", "the",
                                         "record", "fern",  "hollow", "body {", "}\n",    "a",
                                         "margin", "0;",    "html",   "\n"};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        out += kWords[rng() % (sizeof kWords / sizeof kWords[0])];
        out += ' ';
    }
    out.resize(size);
    return out;
}

std::string RandomData(size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

}  // namespace fernhollow::test
