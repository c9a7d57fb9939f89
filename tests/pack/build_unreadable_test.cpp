// Sources the builder may not read (POSIX permissions, and root dropping its rights in a
// death test's child): the caller is told each of them.
#include <unistd.h>

#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

class PackBuildUnreadable : public PackTest {};

// Root may read every folder: the part that meets what cannot be read runs as nobody.
void DropRootPrivileges() {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
        std::abort();
}

TEST_F(PackBuildUnreadable, SourcesThatCannotBeReadAreToldToTheCaller) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path site = Dir() / "site";
    WriteFile(site / "a.txt", "a");
    WriteFile(site / "closed" / "lost.txt", "lost");     // cannot be listed
    WriteFile(site / "blind" / "hidden.txt", "hidden");  // listed, but its items not looked at
    WriteFile(site / "locked.txt", "locked");            // listed, cannot be opened
    fs::permissions(Dir(), fs::perms::all);              // the child writes its pack here
    fs::permissions(site / "closed", fs::perms::none);
    fs::permissions(site / "blind",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(site / "locked.txt", fs::perms::none);
    const std::u16string folder = Backslashed(site);
    // Sorted: the listing order is the file system's.
    std::string expected = "UNREAD";
    for (const std::u16string& path :
         {folder + u"\\blind\\hidden.txt", folder + u"\\closed", folder + u"\\locked.txt"}) {
        expected += "\\[" + RegexQuote(path) + "\\]";
    }
    EXPECT_EXIT(
        {
            DropRootPrivileges();
            PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
            pack->ops->AddFolder(pack, U(site), u"*.*", 9, kRecursive, kOnThisThread);
            pack->ops->CreatePack(pack, U(Dir() / "out.pack"), kOnThisThread, 1);
            std::vector<std::u16string> unread = UnreadSources(pack);
            std::sort(unread.begin(), unread.end());
            std::string line = "UNREAD";
            for (const std::u16string& path : unread) line += "[" + Utf16ToUtf8(path) + "]";
            line += " stored " + std::to_string(Object(pack)->entryList.size());
            pack->ops->ResetPack(pack);
            line += " after reset " + std::to_string(UnreadSources(pack).size());
            std::fprintf(stderr, "%s\n", line.c_str());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), expected + " stored 1 after reset 0\n");
}

}  // namespace
}  // namespace fernhollow::test
