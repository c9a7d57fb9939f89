// Extraction onto a full disk (a 1 MiB tmpfs in a mount namespace of the test's own): every
// file below DEST afterwards is whole or absent, a good file at a name that could not be
// written keeps its bytes, and each failure names its entry and the system's reason. And
// extraction into folders below the destination that differ from it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "tests/tools/tool_harness.h"

namespace fernhollow::test {
namespace {

constexpr size_t kMiB = 1024 * 1024;

// Mounts a tmpfs of `size` at `folder` in a mount namespace of this process's own (with a
// user namespace of its own when not root); the reason when that cannot be done.
std::string MountSmallDisk(const fs::path& folder, const std::string& size) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (uid != 0) {
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + std::strerror(errno);
    fs::create_directories(folder);
    if (mount("fh-full", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return {};
}

// Names below root that are no final name of the pack (temporaries, hidden files).
std::vector<std::string> HiddenBelow(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename().string().front() == '.')
            names.push_back(e.path().string());
    }
    return names;
}

TEST(FernpackFullDisk, EveryFileIsWholeOrAbsentAndEachFailureIsNamed) {
    TempDir dir;
    const fs::path disk = dir / "disk";
    if (const std::string reason = MountSmallDisk(disk, "1m"); !reason.empty())
        GTEST_SKIP() << "no tmpfs of our own: " << reason;
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    // big.bin (3 MiB, stored in three parts with --memory 1) cannot fit; the small files
    // come after it in the pack and can.
    const std::string big = RandomData(3 * kMiB, 1);
    const std::map<std::string, std::string> small = {
        {"site/a.txt", "six b."}, {"site/sub/b.txt", TextData(3000, 2)}, {"site/c.txt", ""}};
    WriteFile(dir / "site" / "big.bin", big);
    for (const auto& [path, data] : small) WriteFile(dir / path, data);
    const std::string pack = (dir / "site.pack").string();
    ASSERT_EQ(RunFernpack({"create", pack, (dir / "site").string(), "--memory", "1"}).status, 0);

    struct Case {
        const char* name;
        std::string oldBig;  // a good big.bin there before, or none
    } cases[] = {{"new files", ""}, {"over a good file", RandomData(200000, 3)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dest = disk / "dest";
        fs::remove_all(dest);
        if (!c.oldBig.empty())
            WriteFile(dest / "site" / "big.bin", c.oldBig);
        RunResult r = RunFernpack({"extract", pack, dest.string()});
        EXPECT_EQ(r.status, 1) << r.Describe();
        EXPECT_NE(r.err.find("fernpack: Extraction Error \\site\\big.bin: " +
                             std::string(std::strerror(ENOSPC)) + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("fernpack: extracted 3 of 6 records"), std::string::npos) << r.err;
        for (const auto& [path, data] : small) EXPECT_EQ(ReadFile(dest / path), data) << path;
        if (c.oldBig.empty())
            EXPECT_FALSE(fs::exists(dest / "site" / "big.bin"));
        else
            EXPECT_EQ(ReadFile(dest / "site" / "big.bin"), c.oldBig);
        EXPECT_EQ(HiddenBelow(dest), std::vector<std::string>{});
    }
}

// Folders below the destination that a file made elsewhere and linked in would not match: a
// file system mounted there, the destination's own file system mounted again (a bind mount,
// which a link cannot cross either), and a folder that gives its files its group. The files
// for them arrive whole, with the owner group and mode one job gives them, on one job and on
// several (whose workers write each file ahead in the destination and link or copy it).
TEST(FernpackMountPoint, FilesForFoldersUnlikeTheDestinationArriveAsOnOneJob) {
    TempDir dir;
    const fs::path dest = dir / "dest";
    if (const std::string reason = MountSmallDisk(dest / "site" / "sub", "8m"); !reason.empty())
        GTEST_SKIP() << "no tmpfs of our own: " << reason;
    struct Unmount {
        std::vector<fs::path> at;
        ~Unmount() {
            for (auto it = at.rbegin(); it != at.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        }
    } unmount{{dest / "site" / "sub"}};
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dest / "site" / "bound");
    ASSERT_EQ(mount((dir / "elsewhere").c_str(), (dest / "site" / "bound").c_str(), nullptr,
                    MS_BIND, nullptr),
              0)
        << std::strerror(errno);
    unmount.at.push_back(dest / "site" / "bound");
    // A set-group-ID folder of another group (as root; else a folder of our own group).
    const fs::path shared = dest / "site" / "shared";
    fs::create_directories(shared);
    const gid_t group = geteuid() == 0 ? getegid() + 1 : getegid();
    ASSERT_EQ(chown(shared.c_str(), static_cast<uid_t>(-1), group), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(shared.c_str(), 02775), 0);

    std::map<std::string, std::string> files;
    const char* folders[] = {"site/", "site/sub/", "site/sub/deeper/", "site/bound/",
                             "site/shared/"};
    for (std::uint32_t k = 0; k < 30; ++k)
        files[folders[k % 5] + std::string("f") + std::to_string(k) + ".txt"] =
            TextData(2000 + 300 * k, k + 1);
    for (const auto& [path, data] : files) WriteFile(dir / "src" / path, data);
    const std::string pack = (dir / "site.pack").string();
    ASSERT_EQ(RunFernpack({"create", pack, (dir / "src" / "site").string()}).status, 0);
    std::map<std::string, std::pair<gid_t, mode_t>> oneJob;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        for (const auto& [path, data] : files) fs::remove(dest / path);
        const RunResult r = RunFernpack({"extract", pack, dest.string(), "--jobs", jobs});
        EXPECT_EQ(r.status, 0) << r.Describe();
        for (const auto& [path, data] : files) {
            EXPECT_EQ(ReadFile(dest / path), data) << path;
            struct stat info {};
            ASSERT_EQ(stat((dest / path).c_str(), &info), 0) << path;
            if (path.rfind("site/shared/", 0) == 0) {
                EXPECT_EQ(info.st_gid, group) << path;
            }
            const auto [known, added] = oneJob.try_emplace(path, info.st_gid, info.st_mode);
            if (!added) {
                EXPECT_EQ(known->second, std::make_pair(info.st_gid, info.st_mode)) << path;
            }
        }
        EXPECT_EQ(HiddenBelow(dest), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace fernhollow::test
