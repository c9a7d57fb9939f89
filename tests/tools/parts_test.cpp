// fernpack's parts called directly: the argument parser and the temporary file, and the
// temporary file of a create that a signal interrupts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/temp_file.h"
#include "tests/tools/tool_harness.h"
#include "tools/command_line.h"

namespace fernhollow::test {
namespace {

using tools::ParseArgs;
using tools::ParsedArgs;

TEST(CommandLine, PositionalArgumentsAndOptionsInAnyOrder) {
    const std::vector<tools::OptionDef> known = {{"--level", true}, {"--no-recurse", false}};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> positional;
        std::vector<std::pair<std::string, std::string>> options;
        std::string problem;
    } cases[] = {
        {{"a", "--level", "3", "b"}, {"a", "b"}, {{"--level", "3"}}, ""},
        {{"--level=3", "a", "--no-recurse"}, {"a"}, {{"--level", "3"}, {"--no-recurse", ""}}, ""},
        // A value that looks like an option is still the value.
        {{"--level", "--no-recurse"}, {}, {{"--level", "--no-recurse"}}, ""},
        {{"--level="}, {}, {{"--level", ""}}, ""},
        // "--" ends the options; "-" and "-x" are positional.
        {{"--", "--level", "-", "-x"}, {"--level", "-", "-x"}, {}, ""},
        {{"a", "--fast"}, {"a"}, {}, "unknown option --fast"},
        {{"--fast=1"}, {}, {}, "unknown option --fast"},
        {{"a", "--level"}, {"a"}, {}, "option --level needs a value"},
        {{"--no-recurse=yes"}, {}, {}, "option --no-recurse takes no value"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::vector<char*> argv{const_cast<char*>("fernpack"), const_cast<char*>("create")};
        for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        const ParsedArgs parsed = ParseArgs(static_cast<int>(argv.size()), argv.data(), 2, known);
        EXPECT_EQ(parsed.problem, c.problem);
        EXPECT_EQ(parsed.positional, c.positional);
        EXPECT_EQ(parsed.options, c.options);
    }
}

TEST(CommandLine, TheLastValueGivenCountsAndNumbersAreWholeAndInRange) {
    ParsedArgs parsed;
    parsed.options = {{"--level", "1"}, {"--memory", "4"}, {"--level", "7"}};
    ASSERT_NE(parsed.Option("--level"), nullptr);
    EXPECT_EQ(*parsed.Option("--level"), "7");
    EXPECT_EQ(parsed.Option("--patterns"), nullptr);

    const std::pair<const char*, bool> numbers[] = {
        {"-1", true},  {"9", true},   {"10", false}, {"-2", false},          {"", false},
        {"3x", false}, {" 3", false}, {"+3", false}, {"99999999999", false},
    };
    for (const auto& [text, valid] : numbers) {
        int result = 42;
        EXPECT_EQ(tools::ParseInt(text, -1, 9, result), valid) << '"' << text << '"';
        if (!valid) {
            EXPECT_EQ(result, 42) << "a rejected number changed the result";
        }
    }
}

// The temporary files beside target: names starting with "." + its name + ".tmp-".
std::vector<std::string> TempFilesBeside(const fs::path& target) {
    std::vector<std::string> names;
    const std::string prefix = "." + target.filename().string() + ".tmp-";
    for (const auto& e : fs::directory_iterator(target.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

// Whether the file is one without a name (O_TMPFILE), reached through /proc/self/fd.
bool Unnamed(const TempFile& temp) {
    return temp.path().rfind("/proc/self/fd/", 0) == 0;
}

TEST(TempFile, EndsAsTheTargetOrNotAtAll) {
    TempDir dir;
    const fs::path target = dir / "site.pack";
    WriteFile(target, "old");
    const mode_t mask = umask(0);
    umask(mask);
    {
        TempFile temp;
        ASSERT_EQ(temp.CreateBeside(target), TempFile::Created::Ok);
        // Unnamed while pending where the file system allows (Linux), else one name beside.
        EXPECT_EQ(TempFilesBeside(target).size(), Unnamed(temp) ? 0u : 1u);
        if (!Unnamed(temp)) {
            EXPECT_EQ(fs::path(temp.path()).parent_path(), dir.path());
        }
        // Created empty.
        struct stat info {};
        ASSERT_EQ(stat(temp.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        WriteFile(temp.path(), "new");
        EXPECT_EQ(temp.Keep(target), 0);
    }
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_TRUE(TempFilesBeside(target).empty());
    // The kept file has the permissions any new file gets.
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    for (const char* ending : {"discard", "destructor", "pending removed"}) {
        SCOPED_TRACE(ending);
        {
            TempFile temp;
            ASSERT_EQ(temp.CreateBeside(target), TempFile::Created::Ok);
            WriteFile(temp.path(), "half");
            if (std::string(ending) == "discard")
                temp.Discard();
            if (std::string(ending) == "pending removed") {
                TempFile::RemovePending();
                EXPECT_TRUE(TempFilesBeside(target).empty());
            }
        }
        EXPECT_TRUE(TempFilesBeside(target).empty());
        EXPECT_EQ(ReadFile(target), "new");
    }
}

// The temporaries of ended processes beside the target go with the next CreateBeside; those
// of running processes, other hidden files and links stay.
TEST(TempFile, TemporariesOfEndedProcessesAreRemoved) {
    TempDir dir;
    const fs::path target = dir / "site.pack";
    const pid_t ended = fork();
    ASSERT_GE(ended, 0);
    if (ended == 0)
        _exit(0);
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    const std::string dead = ".site.pack.tmp-" + std::to_string(ended) + "-aB3xY9";
    const std::string running = ".site.pack.tmp-" + std::to_string(getppid()) + "-aB3xY9";
    const std::string deadOtherName = ".other.tmp-" + std::to_string(ended) + "-Zz0000";
    const std::string notOurs = ".site.pack.tmp-" + std::to_string(ended) + "-short";
    const std::string link = ".link.tmp-" + std::to_string(ended) + "-aaaaaa";
    for (const std::string& name : {dead, running, deadOtherName, notOurs})
        WriteFile(dir / name, "left");
    fs::create_symlink(dir / running, dir / link);
    TempFile temp;
    ASSERT_EQ(temp.CreateBeside(target), TempFile::Created::Ok);
    temp.Discard();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{running, notOurs, link};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(TempFile, FailuresLeaveNothing) {
    TempDir dir;
    TempFile missingFolder;
    EXPECT_EQ(missingFolder.CreateBeside(dir / "none" / "site.pack"), TempFile::Created::Failed);
    EXPECT_EQ(missingFolder.error(), ENOENT);

    TempFile longName;
    EXPECT_EQ(longName.CreateBeside(dir / std::string(5000, 'a')), TempFile::Created::NameTooLong);

    // A failed rename discards the file: a folder stands where the target should go.
    fs::create_directories(dir / "busy" / "inside");
    TempFile temp;
    ASSERT_EQ(temp.CreateBeside(dir / "busy"), TempFile::Created::Ok);
    EXPECT_NE(temp.Keep(dir / "busy"), 0);
    EXPECT_FALSE(fs::exists(temp.path()));
    EXPECT_TRUE(fs::is_directory(dir / "busy" / "inside"));
}

// The name of a file process `pid` holds open in `folder` (an unnamed one shows as
// "#INODE (deleted)"), or "" when none: the point where its temporary pack exists.
std::string FileHeldIn(pid_t pid, const fs::path& folder) {
    std::error_code error;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& e : fs::directory_iterator(fds, error)) {
        const std::string to = fs::read_symlink(e.path(), error).string();
        if (to.rfind(folder.string() + "/", 0) == 0 &&
            to.find('/', folder.string().size() + 1) == std::string::npos)
            return to.substr(folder.string().size() + 1);
    }
    return "";
}

// A create ended by a signal while it writes, or killed outright (-9, which nothing can
// catch), leaves nothing beside the pack's folder's own files and no pack; where the
// temporary had a name, the next create removes it.
TEST(TempFile, ACreateKilledWhileWritingLeavesNothing) {
    TempDir dir;
    // Incompressible data at level 9 takes long enough to be caught in the middle.
    WriteFile(dir / "site" / "big.bin", RandomData(48u << 20, 21));
    WriteFile(dir / "small" / "a.txt", "a");
    const fs::path target = dir / "site.pack";
    const std::string pack = target.string();
    const std::string site = (dir / "site").string();
    const std::string tool = FernpackPath();
    auto FolderNames = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(tool.c_str(), tool.c_str(), "create", pack.c_str(), site.c_str(), "--memory",
                  "64", static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool seen = false;
        std::string held;
        int wstatus = 0;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            held = FileHeldIn(pid, dir.path());
            seen = !held.empty();
            if (!seen && waitpid(pid, &wstatus, WNOHANG) == pid)
                break;  // ended before it could be caught
            std::this_thread::yield();
        }
        if (seen) {
            kill(pid, sig);
            ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        }
        ASSERT_TRUE(seen) << "the temporary file never appeared";
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig)
            << "fernpack ended on its own (status " << wstatus << ")";
        // An unnamed temporary leaves nothing at all; a named one stays after kill -9 only.
        if (held.front() == '#' || sig != SIGKILL) {
            EXPECT_EQ(FolderNames(), (std::vector<std::string>{"site", "small"})) << held;
        }
        // The next create (of a small folder) removes a named temporary of the killed one.
        RunResult next = RunFernpack({"create", pack, (dir / "small").string()});
        EXPECT_EQ(next.status, 0) << next.Describe();
        EXPECT_EQ(FolderNames(), (std::vector<std::string>{"site", "site.pack", "small"}));
        fs::remove(target);
    }
}

}  // namespace
}  // namespace fernhollow::test
