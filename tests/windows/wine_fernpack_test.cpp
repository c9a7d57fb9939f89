// fernpack.exe under Wine against the Linux fernpack: packs of the same folder hold the same
// records (in the order each file system lists the folder, so not byte for byte the same
// file), each tool lists either pack exactly as the other does and extracts the same bytes,
// and both refuse a damaged pack alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/e2e/e2e_support.h"

namespace fernhollow::e2e {
namespace {

const fs::path kWindowsFernpack = FERNHOLLOW_WINDOWS_FERNPACK;
const fs::path kLinuxFernpack = FERNHOLLOW_LINUX_FERNPACK;
const fs::path kSite = FERNHOLLOW_E2E_SITE_DIR;

CommandResult Windows(const std::string& arguments) {
    return RunCommand("wine " + Quote(kWindowsFernpack.string()) + " " + arguments + " 2>&1");
}

CommandResult Linux(const std::string& arguments) {
    return RunCommand(Quote(kLinuxFernpack.string()) + " " + arguments + " 2>&1");
}

// The Windows console's line ends are CR LF; the text is compared without the CRs.
std::string WithoutCr(std::string text) {
    std::erase(text, '\r');
    return text;
}

// A listing's records without their index numbers, sorted: what a pack holds, whatever the
// order in which its builder met the files.
std::vector<std::string> Records(const std::string& listing) {
    std::vector<std::string> records;
    std::istringstream lines(WithoutCr(listing));
    for (std::string line; std::getline(lines, line);)
        records.push_back(line.substr(line.find('\t') + 1));
    std::sort(records.begin(), records.end());
    return records;
}

TEST(WineFernpack, CreateListAndExtractMatchTheLinuxTool) {
    test::TempDir dir{"fh-wine-pack-"};
    const std::string site = Quote(kSite.string());
    const fs::path linuxPack = dir / "linux.pack";
    const fs::path windowsPack = dir / "windows.pack";
    ASSERT_EQ(Linux("create " + Quote(linuxPack.string()) + " " + site + " --level 9").status, 0);
    const CommandResult created =
        Windows("create " + Quote(windowsPack.string()) + " " + site + " --level 9");
    ASSERT_EQ(created.status, 0) << created.out;
    const std::vector<std::string> records =
        Records(Linux("list " + Quote(linuxPack.string())).out);
    ASSERT_GT(records.size(), 10u);
    EXPECT_EQ(Records(Linux("list " + Quote(windowsPack.string())).out), records);

    for (const fs::path& pack : {linuxPack, windowsPack}) {
        SCOPED_TRACE(pack.filename().string());
        const CommandResult linuxList = Linux("list " + Quote(pack.string()));
        const CommandResult windowsList = Windows("list " + Quote(pack.string()));
        ASSERT_EQ(linuxList.status, 0);
        EXPECT_EQ(windowsList.status, 0);
        EXPECT_EQ(WithoutCr(windowsList.out), linuxList.out);
        EXPECT_EQ(Windows("verify " + Quote(pack.string())).status, 0);
    }

    const fs::path out = dir / "out";
    fs::create_directories(out);
    const CommandResult extracted =
        Windows("extract " + Quote(linuxPack.string()) + " " + Quote(out.string()));
    ASSERT_EQ(extracted.status, 0) << extracted.out;
    const std::vector<std::string> files = SiteFiles(kSite);
    ASSERT_GT(files.size(), 10u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_TRUE(ReadFile(out / "www" / file.substr(1)) == ReadFile(kSite / file.substr(1)));
    }
}

TEST(WineFernpack, DamagedPacksAreRefusedAsByTheLinuxTool) {
    test::TempDir dir{"fh-wine-pack-"};
    const fs::path pack = dir / "site.pack";
    ASSERT_EQ(Linux("create " + Quote(pack.string()) + " " + Quote(kSite.string())).status, 0);
    const std::string bytes = ReadFile(pack);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"header only", bytes.substr(0, 16)},
        {"empty", ""},
        {"index damaged", bytes.substr(0, bytes.size() - 8) + std::string(8, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path damaged = dir / "damaged.pack";
        std::ofstream(damaged, std::ios::binary) << c.bytes;
        for (const char* command : {"list", "verify"}) {
            SCOPED_TRACE(command);
            const CommandResult linux = Linux(std::string(command) + " " + Quote(damaged.string()));
            const CommandResult windows =
                Windows(std::string(command) + " " + Quote(damaged.string()));
            EXPECT_NE(linux.status, 0);
            EXPECT_EQ(windows.status, linux.status) << windows.out;
        }
    }
}

}  // namespace
}  // namespace fernhollow::e2e
