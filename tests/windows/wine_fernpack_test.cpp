// fernpack.exe under Wine against the Linux fernpack: packs of the same folder hold the same
// records (in the order each file system lists the folder, so not byte for byte the same
// file), each tool lists either pack exactly as the other does and extracts the same bytes,
// and both refuse a damaged pack alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/text.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/raw_pack.h"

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

// Every file below root, relative with '/', as Linux sees the names (Wine's drive Z:).
std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files.insert(fs::relative(e.path(), root).string());
    }
    return files;
}

// The Windows path of a Linux path under Wine (drive Z: is the root).
std::string WinePath(const fs::path& path) {
    std::string text = "Z:" + path.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

// Names Windows would change or send to a device are refused by name, with the rest of the
// pack extracted and status 1, whether DEST is given plainly or in its "\\?\" form; case
// twins keep the first; a 600-character path is written. The Linux tool writes every one.
TEST(WineFernpack, NamesWindowsCannotHoldAreRefusedByName) {
    test::TempDir dir{"fh-wine-names-"};
    const std::vector<std::u16string> refused = {
        u"\\site\\CON",         u"\\site\\PRN",
        u"\\site\\AUX",         u"\\site\\NUL",
        u"\\site\\COM1",        u"\\site\\COM9",
        u"\\site\\LPT1",        u"\\site\\CONIN$",
        u"\\site\\conout$",     u"\\site\\nul.txt",
        u"\\site\\aux.css",     u"\\site\\LPT1.log",
        u"\\site\\com0.tar.gz", u"\\site\\con\\inside.txt",
        u"\\site\\dot.",        u"\\site\\space ",
        u"\\site\\a:b.txt",     u"\\site\\what?.txt",
        u"\\site\\pipe|.txt",   u"\\site\\ctl\x01.txt",
        u"\\site\\A.TXT",
    };
    // An entry path of 264 units below a DEST of over 340 characters: past 600 in all.
    std::u16string longPath = u"\\site";
    for (int k = 0; k < 5; ++k) longPath += u"\\" + std::u16string(49, u'd');
    longPath += u"\\long.txt";
    fs::path deep;
    for (int k = 0; k < 7; ++k) deep /= std::string(49, 'f');
    test::RawPack raw;
    raw.Add(u"\\site\\a.txt", "first");
    raw.Add(u"\\site\\dot", "dot without its dot");
    raw.Add(u"\\site\\console.txt", "a name that only begins like a device");
    for (const std::u16string& path : refused) raw.Add(path, "refused");
    raw.Add(longPath, "long");
    raw.Layout();
    const fs::path pack = dir / "names.pack";
    std::ofstream(pack, std::ios::binary) << raw.Bytes();
    const std::size_t records = raw.records.size();
    std::string longFile = Utf16ToUtf8(longPath.substr(1));
    std::replace(longFile.begin(), longFile.end(), '\\', '/');
    const std::set<std::string> kept = {"site/a.txt", "site/dot", "site/console.txt", longFile};

    for (const bool verbatim : {false, true}) {
        SCOPED_TRACE(verbatim ? "DEST as \\\\?\\..." : "DEST plain");
        const fs::path out = dir / (verbatim ? "verbatim" : "plain") / deep;
        fs::create_directories(out);
        ASSERT_GT(WinePath(out / longFile).size(), 600u);
        const std::string dest = verbatim ? "\\\\?\\" + WinePath(out) : out.string();
        const CommandResult r = Windows("extract " + Quote(pack.string()) + " " + Quote(dest));
        const std::string err = WithoutCr(r.out);
        EXPECT_EQ(r.status, 1) << err;
        for (const std::u16string& path : refused) {
            std::string shown = Utf16ToUtf8(path);
            std::replace(shown.begin(), shown.end(), '\x01', '?');  // printed as '?'
            EXPECT_NE(err.find("fernpack: Extraction Error " + shown + "\n"), std::string::npos)
                << shown << "\n"
                << err;
        }
        EXPECT_NE(err.find("fernpack: extracted 4 of " + std::to_string(records) + " records"),
                  std::string::npos)
            << err;
        EXPECT_EQ(FilesBelow(out), kept);
        EXPECT_EQ(ReadFile(out / "site" / "a.txt"), "first");
        EXPECT_EQ(ReadFile(out / longFile), "long");
    }

    // The Linux tool: those names are ordinary there.
    const fs::path out = dir / "linux";
    const CommandResult r = Linux("extract " + Quote(pack.string()) + " " + Quote(out.string()));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FilesBelow(out).size(), records);
    EXPECT_EQ(ReadFile(out / "site" / "A.TXT"), "refused");
    EXPECT_EQ(ReadFile(out / "site" / "dot."), "refused");
    for (const char* command : {"verify", "list"}) {
        const CommandResult quiet = Linux(std::string(command) + " " + Quote(pack.string()));
        EXPECT_EQ(quiet.status, 0) << quiet.out;
        EXPECT_EQ(quiet.out.find("fernpack:"), std::string::npos) << quiet.out;
    }
}

}  // namespace
}  // namespace fernhollow::e2e
