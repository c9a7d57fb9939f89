// Entries of 2 GiB or more, which no reader's 32-bit size can hand over whole: create leaves
// such a file out by name, cat refuses one met in a pack by name with status 1, never a
// shorter answer with success, and verify checks it record by record.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/tools/tool_harness.h"

namespace fernhollow::test {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kHugeSize = 2300 * kMiB;

TEST(FernpackLargeEntries, CreateLeavesOutAFileOf2GiBOrMore) {
    TempDir dir;
    WriteFile(dir / "site" / "index.html", "<p>home</p>");
    WriteFile(dir / "site" / "huge.bin", "");
    // Sparse: 2.3 GiB that take no room and no time to read, since nothing reads them.
    ASSERT_EQ(truncate((dir / "site" / "huge.bin").c_str(), static_cast<off_t>(kHugeSize)), 0);
    WriteFile(dir / "site.pack", "old pack");
    RunResult r = RunFernpack({"create", (dir / "site.pack").string(), (dir / "site").string()});
    EXPECT_EQ(r.status, 1) << r.Describe();
    std::string named = (dir / "site" / "huge.bin").string();
    std::replace(named.begin(), named.end(), '/', '\\');
    EXPECT_NE(r.err.find("fernpack: not stored: " + named + " (2 GiB or more)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFile(dir / "site.pack"), "old pack");
}

TEST(FernpackLargeEntries, ReadersRefuseAnEntryOf2GiBOrMoreByName) {
    TempDir dir;
    RawPack raw;
    raw.Add(u"\\site\\index.html", "<p>home</p>");
    raw.AddParts(u"\\site\\huge.bin", std::string(64 * kMiB, '\0'), 36);  // 2,304 MiB
    raw.Add(u"\\site\\after.txt", "after");
    raw.Layout();
    const std::string pack = (dir / "huge.pack").string();
    WriteFile(pack, raw.Bytes());
    const std::string refused = "fernpack: Extraction Error \\site\\huge.bin (2 GiB or more)\n";

    RunResult cat = RunFernpack({"cat", pack, "site/huge.bin"});
    EXPECT_EQ(cat.status, 1) << cat.Describe();
    EXPECT_EQ(cat.out.size(), 0u);
    EXPECT_NE(cat.err.find(refused), std::string::npos) << cat.err;
    RunResult after = RunFernpack({"cat", pack, "site/after.txt"});
    EXPECT_EQ(after.status, 0) << after.Describe();
    EXPECT_EQ(after.out, "after");

    // verify checks the pack record by record, straight from the pack, so the large entry
    // is checked whole without ever being handed over as one block: every record passes.
    RunResult verify = RunFernpack({"verify", pack});
    EXPECT_EQ(verify.status, 0) << verify.Describe();
    EXPECT_EQ(verify.err, "");
    // A damaged record of the large entry is named by verify, with status 1.
    std::string damaged = raw.Bytes();
    damaged[static_cast<std::size_t>(raw.records[10].startOffset) + 20] ^= 0x55;
    WriteFile(pack, damaged);
    RunResult bad = RunFernpack({"verify", pack});
    EXPECT_EQ(bad.status, 1) << bad.Describe();
    EXPECT_NE(bad.err.find("\\site\\huge.bin"), std::string::npos) << bad.err;
    // list reads only the index: nothing new to say.
    RunResult list = RunFernpack({"list", pack});
    EXPECT_EQ(list.status, 0) << list.Describe();
    EXPECT_EQ(list.err, "");
}

}  // namespace
}  // namespace fernhollow::test
