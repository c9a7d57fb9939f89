/*
 * Runs a program as a child process and gathers its exit status, ending signal and both output
 * streams into one RunResult, and offers helpers that capture folder trees for comparison and make
 * repeatable data. The run functions build an argument list and hand it to Spawn, which sends
 * output to files in a temporary folder and learns through a close-on-exec pipe whether the
 * program was reached at all. A failed start therefore fills notRun and is told apart from a
 * program that ran and failed. Running as another user goes through a process-wide copy of the
 * tool that this user can reach.
 */
#include "tests/tools/tool_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// Blocks until the child has ended, with no time limit. argv[0] must be a path, since execv does
// not search PATH. A failing pipe2 or fork throws; a later failing step in the child comes back in
// notRun.
RunResult Spawn(const std::vector<std::string>& argv, const fs::path& workDir,
                std::optional<Credentials> user = std::nullopt) {
    // Files take the output instead of pipes, so the child can write more than a pipe holds while
    // the parent waits without reading.
    TempDir capture;
    const fs::path outPath = capture / "out";
    const fs::path errPath = capture / "err";
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    // In a sanitizer build a report must not pass for fernpack's own status 1.
    auto withExitCode = [](const char* name, const char* extra) {
        // A value from the environment stays in front, as in "detect_leaks=0:exitcode=86", because
        // the sanitizers let a later option override an earlier one.
        const char* given = std::getenv(name);
        return (given && *given ? std::string(given) + ":" : std::string()) + extra;
    };
    const std::string asanOptions = withExitCode("ASAN_OPTIONS", "exitcode=86");
    const std::string ubsanOptions = withExitCode("UBSAN_OPTIONS", "exitcode=86:halt_on_error=1");
    // A step of the child that fails before the tool runs writes its name and errno here;
    // a successful exec closes the pipe unwritten.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(report[0]);
        // errno is read before anything else can change it. _exit skips the static destructors
        // inherited from the parent; ReachableCopy's would delete the folder that the parent still
        // runs from.
        auto fail = [&](const char* step) {
            const int error = errno;
            const std::string text = std::string(step) + ": " + std::strerror(error);
            (void)!write(report[1], text.data(), text.size());
            _exit(127);
        };
        int in = open("/dev/null", O_RDONLY);
        // Opened before the user switch, because the new user may have no access to the temporary
        // folder; open descriptors keep working afterwards.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            fail("opening the standard files");
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            fail("chdir");
        // setuid comes last: once root is given up, the process may no longer change its groups.
        // The first failure stops the chain, so errno belongs to it.
        if (user &&
            (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
            fail("switching to the user");
        }
        setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
        setenv("UBSAN_OPTIONS", ubsanOptions.c_str(), 1);
        execv(cargs[0], cargs.data());
        fail(cargs[0]);
    }
    // With this end left open in the parent, the read loop below would never see the end of the
    // pipe and would hang.
    close(report[1]);
    std::string notRun;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            notRun.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(report[0]);
    // The child is reaped before notRun is looked at, so a failed start leaves no zombie.
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult result;
    if (!notRun.empty()) {
        result.notRun = notRun;
        return result;
    }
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
    if (!notRun.empty())
        s << "not run: " << notRun << "\n";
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

namespace {

// The copy of fernpack that other users run: in a folder of mode 0755 under /tmp (whatever
// TMPDIR says), made once and removed at the end of the test program. Everything else the
// tool needs is the system's shared libraries. "" when it cannot be made.
class ReachableCopy {
  public:
    ReachableCopy() {
        char pattern[] = "/tmp/fh-fernpack-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        folder_ = pattern;
        std::error_code error;
        const fs::path copy = folder_ / "fernpack";
        // mkdtemp makes the folder with mode 0700, which would keep other users out. path_ is set
        // only after all three steps succeed.
        if (fs::copy_file(FernpackPath(), copy, error) && chmod(folder_.c_str(), 0755) == 0 &&
            chmod(copy.c_str(), 0755) == 0) {
            path_ = copy.string();
        }
    }
    ~ReachableCopy() {
        std::error_code error;
        if (!folder_.empty())
            fs::remove_all(folder_, error);
    }
    ReachableCopy(const ReachableCopy&) = delete;
    ReachableCopy& operator=(const ReachableCopy&) = delete;
    const std::string& path() const { return path_; }

  private:
    fs::path folder_;
    std::string path_;
};

}  // namespace

RunResult RunFernpackAs(uid_t uid, gid_t gid, const std::vector<std::string>& args) {
    // Made at the first call and kept; a copy that failed is not tried again.
    static const ReachableCopy copy;
    if (copy.path().empty()) {
        RunResult result;
        result.notRun = "no copy of fernpack could be made under /tmp";
        return result;
    }
    std::vector<std::string> argv{copy.path()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult result = Spawn(argv, {}, Credentials{uid, gid});
    // fernpack ends with 0, 1 or 2; 126 and 127 are the loader's or the system's answer
    // (a library the user cannot read, a copy it cannot execute), never the tool's.
    if (result.notRun.empty() && (result.status == 126 || result.status == 127))
        result.notRun = "exit " + std::to_string(result.status) + ": " + result.err;
    return result;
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
            // The added slash keeps siblings apart: skipping "a" drops "a/b" but not "ab".
            if (rel == s || rel.rfind(s + "/", 0) == 0)
                skipped = true;
        }
        if (skipped) {
            if (it->is_directory(error) && !it->is_symlink(error))
                it.disable_recursion_pending();
            continue;
        }
        // Links are tested first, since is_directory follows them and would record a link to a
        // folder as a plain folder.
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
    // The standard fixes mt19937's output, so one seed gives the same text on each platform.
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
