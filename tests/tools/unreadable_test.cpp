// create over a tree with folders and files that cannot be read: each one is named
// ("not stored: PATH"), the run fails with status 1 and the old pack stays.
//
// Root reads everything whatever the modes, so as root fernpack runs as the unprivileged
// user nobody (65534), which the modes below do stop, from a copy that user can reach.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "tests/tools/tool_harness.h"

namespace fernhollow::test {
namespace {

constexpr uid_t kNobody = 65534;

// The library writes its build-list paths with '\' for every separator.
std::string LibraryPath(const fs::path& path) {
    std::string text = path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::vector<std::string> NotStored(const std::string& err) {
    std::vector<std::string> paths;
    std::istringstream in(err);
    const std::string prefix = "fernpack: not stored: ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0)
            paths.push_back(line.substr(prefix.size()));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class FernpackUnreadable : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(site() / "index.html", "<p>home</p>");
        WriteFile(site() / "private.txt", "private");
        WriteFile(site() / "locked" / "secret.txt", "secret");
        WriteFile(site() / "listonly" / "a.txt", "a");
        WriteFile(site() / "listonly" / "sub" / "b.txt", "b");
        // A link to nothing is no file and is passed over; a link into the locked folder
        // cannot be told apart from a file that cannot be read.
        fs::create_directories(site() / "links");
        fs::create_symlink("nowhere", site() / "links" / "dangling");
        fs::create_symlink("../locked/secret.txt", site() / "links" / "into-locked");
        WriteFile(pack(), "old pack");
        // Everything may be read and written by the user fernpack runs as, except:
        for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::all);
        }
        fs::permissions(dir_.path(), fs::perms::all);
        fs::permissions(site() / "private.txt", fs::perms::none);
        fs::permissions(site() / "locked", fs::perms::none);
        // Names can be listed, but nothing inside can be opened or entered.
        fs::permissions(site() / "listonly",
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }

    RunResult Create(const std::vector<std::string>& options) {
        std::vector<std::string> args{"create", pack().string(), site().string()};
        args.insert(args.end(), options.begin(), options.end());
        return geteuid() == 0 ? RunFernpackAs(kNobody, kNobody, args) : RunFernpack(args);
    }

    fs::path site() const { return dir_ / "site"; }
    fs::path pack() const { return dir_ / "site.pack"; }

    TempDir dir_;
};

TEST_F(FernpackUnreadable, EveryFolderAndFileNotReadIsNamed) {
    if (const RunResult probe = Create({"--help"}); !probe.notRun.empty())
        GTEST_SKIP() << "cannot run fernpack as user nobody (" << probe.notRun
                     << "), and root reads every folder";
    if (geteuid() != 0 && access((site() / "locked").c_str(), R_OK) == 0)
        GTEST_SKIP() << "this user reads folders of mode 000 (a capability such as "
                        "CAP_DAC_READ_SEARCH)";

    const std::string locked = LibraryPath(site() / "locked");
    const std::string privateFile = LibraryPath(site() / "private.txt");
    const std::string listedFile = LibraryPath(site() / "listonly" / "a.txt");
    const std::string listedFolder = LibraryPath(site() / "listonly" / "sub");
    const std::string link = LibraryPath(site() / "links" / "into-locked");
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> notStored;  // sorted
    } cases[] = {
        {{}, {link, listedFile, listedFolder, locked, privateFile}},
        // A folder that cannot be listed may hold files of any name, and an entry whose
        // kind cannot be read may be such a folder: both are named whatever the patterns
        // are. A file that can be read and does not match is not missed.
        {{"--patterns", "*.html"}, {link, listedFile, listedFolder, locked}},
        // Subfolders that are not to be scanned are not missed.
        {{"--no-recurse"}, {privateFile}},
        {{"--no-recurse", "--patterns", "*.html"}, {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& o : c.options) joined += o + " ";
        SCOPED_TRACE(joined);
        RunResult r = Create(c.options);
        EXPECT_EQ(NotStored(r.err), c.notStored) << r.err;
        if (c.notStored.empty()) {
            EXPECT_EQ(r.status, 0) << r.Describe();
            EXPECT_EQ(r.err, "");
            EXPECT_NE(ReadFile(pack()), "old pack");
            WriteFile(pack(), "old pack");
        } else {
            EXPECT_EQ(r.status, 1) << r.Describe();
            EXPECT_NE(r.err.find("site.pack not written"), std::string::npos) << r.err;
            EXPECT_EQ(ReadFile(pack()), "old pack");
        }
    }
    // Nothing but the site and the pack is left: no temporary file.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"site", "site.pack"}));
}

// The folder given itself cannot be listed: it is named, and there is nothing to pack.
TEST_F(FernpackUnreadable, AnUnreadableFolderGivenIsNamed) {
    if (const RunResult probe = Create({"--help"}); !probe.notRun.empty())
        GTEST_SKIP() << "cannot run fernpack as user nobody (" << probe.notRun
                     << "), and root reads every folder";
    std::vector<std::string> args{"create", pack().string(), (site() / "locked").string()};
    RunResult r = geteuid() == 0 ? RunFernpackAs(kNobody, kNobody, args) : RunFernpack(args);
    if (geteuid() != 0 && r.status == 0)
        GTEST_SKIP() << "this user reads folders of mode 000";
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(NotStored(r.err), std::vector<std::string>{LibraryPath(site() / "locked")});
    EXPECT_NE(r.err.find("fernpack: no files to pack"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(pack()), "old pack");
}

}  // namespace
}  // namespace fernhollow::test
