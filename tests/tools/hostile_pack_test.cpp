// Damaged and hostile packs through fernpack: every one gives a clear message on
// standard error and exit status 1, never a crash, and nothing is written outside DEST.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "pack/pack_format.h"
#include "platform/text.h"
#include "tests/tools/tool_harness.h"

namespace fernhollow::test {
namespace {

// Three records: \site\a.txt, \site\sub\b.bin, \site\c.txt.
RawPack BasePack() {
    RawPack pack;
    pack.Add(u"\\site\\a.txt", TextData(3000, 11));
    pack.Add(u"\\site\\sub\\b.bin", RandomData(2000, 12));
    pack.Add(u"\\site\\c.txt", TextData(1000, 13));
    // Laid out here, before a test touches the pack, so later edits to offsets, sizes or counts
    // contradict the real layout when Bytes() is called.
    pack.Layout();
    return pack;
}

// The files below a folder, relative, slash-separated.
std::set<std::string> FilesBelow(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& [path, content] : Snapshot(root)) {
        // Snapshot marks a folder with the content "<dir>". Folders are dropped, so an empty
        // folder that extract leaves behind does not count as an extracted file.
        if (content != "<dir>")
            files.insert(path);
    }
    return files;
}

// One temporary folder per run. The paths are built from root in declaration order, so root has to
// stay the first member.
struct Sandbox {
    TempDir root;
    // DEST sits two levels below root so that a path that climbs out still lands inside the
    // snapshot: from work/dest, "..\escaped.txt" would appear in work and "..\..\escaped.txt" in
    // root. With DEST directly under root, the second would go unnoticed.
    fs::path work = root / "work";
    fs::path packPath = work / "hostile.pack";
    fs::path dest = work / "dest";

    // DEST is not created here. A test that needs something in the way there creates it itself.
    explicit Sandbox(const std::string& packBytes) {
        WriteFile(work / "keep.txt", "keep");
        WriteFile(packPath, packBytes);
    }
    // Everything in the sandbox except what lies below DEST.
    std::map<std::string, std::string> Outside() const {
        // The contents are compared too, so a change to keep.txt or to the pack itself shows up as
        // well as a new file.
        return Snapshot(root.path(), {"work/dest"});
    }
};

// A null message skips only the text check; the signal, the status and the "fernpack: " prefix are
// still required. The checks do not stop the test, so the commands after a failed one still run.
void ExpectFailure(const RunResult& r, const char* message) {
    EXPECT_EQ(r.signal, 0) << r.Describe();
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_NE(r.err.find("fernpack: "), std::string::npos) << r.Describe();
    if (message) {
        EXPECT_NE(r.err.find(message), std::string::npos) << r.Describe();
    }
}

// There is no status for extract because it must fail with 1 in each case. Where list or verify is
// expected to give 0, the message applies only to the commands that fail.
struct HostileCase {
    const char* name;
    // Changes the pack it is given and returns the finished bytes, so each case needs a fresh base
    // pack.
    std::function<std::string(RawPack&)> make;  // base pack laid out -> bytes
    int listStatus;                             // list reads only the header and the index
    int verifyStatus;                           // verify reads every stream
    // Null where no particular text is required.
    const char* message;              // expected on standard error of each failing command
    std::set<std::string> extracted;  // files below DEST after extract
};

// A length beyond the end returns the whole pack, which would leave a case undamaged.
std::string Cut(RawPack& p, size_t length) {
    return p.Bytes().substr(0, length);
}

// The form FilesBelow returns and cat is given: slashes and no leading separator, unlike the paths
// stored in the records.
const std::string kA = "site/a.txt", kB = "site/sub/b.bin", kC = "site/c.txt";

std::vector<HostileCase> Cases() {
    constexpr const char* kBadIndex = "fernpack: Failed to decompress file data";
    constexpr const char* kNoMemory = "fernpack: Failed to allocate memory";
    auto climbing = [](const char16_t* path) {
        // The pointer is captured by value because the outer parameter is gone when the case runs.
        // It must point to a string literal or something else that lives as long.
        return [path](RawPack& p) {
            // The middle record is changed, so finding both a.txt and c.txt afterwards shows that
            // extract skips the refused path and goes on.
            p.records[1].path = path;
            return p.Bytes();
        };
    };
    return {
        {"truncated in the header",
         [](RawPack& p) { return Cut(p, 10); },
         1,
         1,
         "not a pack (shorter than its 16-byte header)",
         {}},
        {"truncated in the data area",
         [](RawPack& p) { return Cut(p, kPackHeaderSize + 100); },
         1,
         1,
         kBadIndex,
         {}},
        {"truncated in the index",
         [](RawPack& p) { return Cut(p, p.Bytes().size() - 5); },
         1,
         1,
         kBadIndex,
         {}},
        {"index stream damaged",
         [](RawPack& p) {
             // XOR with a non-zero mask changes the byte whatever its value, and the length stays
             // the same.
             p.editStream = [](std::string& s) { s[s.size() / 2] ^= 0x55; };
             return p.Bytes();
         },
         1,
         1,
         kBadIndex,
         {}},
        {"index holds fewer records than entryCount",
         [](RawPack& p) {
             // Only the stated count changes; the index still holds three records.
             p.entryCount = 4;
             return p.Bytes();
         },
         1,
         1,
         kBadIndex,
         {}},
        {"index holds more records than entryCount",
         [](RawPack& p) {
             p.entryCount = 2;
             return p.Bytes();
         },
         1,
         1,
         kBadIndex,
         {}},
        {"entryCount 2^32-1",
         [](RawPack& p) {
             p.entryCount = 0xffffffffu;
             return p.Bytes();
         },
         1,
         1,
         kNoMemory,
         {}},
        {"entryCount one above the limit",
         [](RawPack& p) {
             // Together with the next case this pins the limit: 2003250 is refused before the
             // index matters, while 2003249 gets past that check and fails only because the index
             // holds three records.
             p.entryCount = 2003250;
             return p.Bytes();
         },
         1,
         1,
         kNoMemory,
         {}},
        {"entryCount at the limit",
         [](RawPack& p) {
             p.entryCount = 2003249;
             return p.Bytes();
         },
         1,
         1,
         kBadIndex,
         {}},
        {"indexOffset past the end",
         [](RawPack& p) {
             // The 64-bit type is needed, since shifting a plain int by 40 is undefined.
             p.indexOffset = std::uint64_t{1} << 40;
             return p.Bytes();
         },
         1,
         1,
         kBadIndex,
         {}},
        {"indexOffset + indexSize wraps around",
         [](RawPack& p) {
             // This is 2^64 - 9, so an index of 100 bytes would end at 91 after the overflow. A
             // bounds check that only compares the sum with the file size would accept it.
             p.indexOffset = ~std::uint64_t{0} - 8;
             return p.Bytes();
         },
         1,
         1,
         kBadIndex,
         {}},
        {"indexSize past the end",
         [](RawPack& p) {
             p.indexSize = 0xffffffffu;
             return p.Bytes();
         },
         1,
         1,
         kBadIndex,
         {}},
        {"indexSize 0 with records",
         [](RawPack& p) {
             p.indexSize = 0;
             return p.Bytes();
         },
         1,
         1,
         "fernpack: Failed to Read file data",
         {}},
        {"stream damaged",
         [](RawPack& p) {
             std::string& s = p.records[1].stream;
             // Inverting all bits changes each of the 30 bytes for certain. The length is kept, so
             // the offsets still fit and only the stream is bad.
             for (size_t i = 10; i < 40; ++i) s[i] = static_cast<char>(~s[i]);
             return p.Bytes();
         },
         0,
         1,
         "fernpack: Extraction Error \\site\\sub\\b.bin",
         {kA, kC}},
        {"wrong CRC text",
         [](RawPack& p) {
             char16_t& digit = p.records[1].crc[3];
             // Gives a digit that differs from the old one and is still valid: 0 becomes 1,
             // anything else becomes 0. The mismatch ends the extraction, so c.txt, though intact,
             // is not expected.
             digit = digit == u'0' ? u'1' : u'0';
             return p.Bytes();
         },
         0,
         1,
         "fernpack: Extract Error CRC doesn't match \\site\\sub\\b.bin",
         {kA}},
        {"CRC text in upper case",
         [](RawPack& p) {
             // The value stays the same and only the spelling changes, so this requires the CRC to
             // be compared as text. It is the first record, so nothing is extracted.
             std::u16string& crc = p.records[0].crc;
             bool letter = false;
             for (char16_t& c : crc) {
                 if (c >= u'a' && c <= u'f') {
                     c = static_cast<char16_t>(c - u'a' + u'A');
                     letter = true;
                 }
             }
             // A CRC of digits alone would leave the pack unchanged, and the case would test
             // nothing.
             EXPECT_TRUE(letter) << "pick data whose CRC has a letter";
             return p.Bytes();
         },
         0,
         1,
         "fernpack: Extract Error CRC doesn't match \\site\\a.txt",
         {}},
        {"stream starts past the end",
         [](RawPack& p) {
             RawRecord& r = p.records[2];
             r.startOffset = std::uint64_t{1} << 40;
             // The end moves along with the start, so the stated length stays right and only the
             // position is wrong.
             r.endOffset = r.startOffset + r.stream.size();
             return p.Bytes();
         },
         0,
         1,
         "fernpack: Extraction Error \\site\\c.txt",
         {kA, kB}},
        {"stream ends past the end",
         [](RawPack& p) {
             p.records[2].endOffset += 100000;
             return p.Bytes();
         },
         0,
         1,
         "fernpack: Extraction Error \\site\\c.txt",
         {kA, kB}},
        {"stream ends before it starts",
         [](RawPack& p) {
             // End minus start is now negative, which in unsigned arithmetic becomes a huge
             // length: for a 2000-byte stream, 2^64 - 2000.
             std::swap(p.records[1].startOffset, p.records[1].endOffset);
             return p.Bytes();
         },
         0,
         1,
         " of 3 records",
         {kA, kC}},
        {"unpackedSize smaller than the data",
         [](RawPack& p) {
             // States 2999 bytes for 3000 bytes of data. Too small is an error, while too large is
             // not, as VerifyInChunksOfStatedSize shows.
             p.records[0].unpackedSize -= 1;
             return p.Bytes();
         },
         0,
         1,
         "fernpack: Extraction Error \\site\\a.txt",
         {kB, kC}},
        {"path climbs out with backslashes",
         climbing(u"\\..\\escaped.txt"),
         0,
         0,
         "fernpack: Extraction Error \\..\\escaped.txt",
         {kA, kC}},
        {"path climbs out with slashes",
         climbing(u"/../escaped.txt"),
         0,
         0,
         "fernpack: Extraction Error /../escaped.txt",
         {kA, kC}},
        {"path climbs out from below",
         climbing(u"\\site\\..\\..\\escaped.txt"),
         0,
         0,
         "fernpack: Extraction Error \\site\\..\\..\\escaped.txt",
         {kA, kC}},
        {"path climbs out with mixed separators",
         climbing(u"\\site/..\\../escaped.txt"),
         0,
         0,
         "fernpack: Extraction Error \\site/..\\../escaped.txt",
         {kA, kC}},
        {"path starts with ..",
         climbing(u"..\\..\\escaped.txt"),
         0,
         0,
         "fernpack: Extraction Error ..\\..\\escaped.txt",
         {kA, kC}},
        {"path with .. that stays inside",
         climbing(u"\\site\\..\\inside.txt"),
         0,
         0,
         "fernpack: Extraction Error \\site\\..\\inside.txt",
         {kA, kC}},
        {"path without a leading separator",
         climbing(u"escaped.txt"),
         0,
         0,
         "fernpack: Extraction Error escaped.txt",
         {kA, kC}},
        {"empty path", climbing(u""), 0, 0, nullptr, {kA, kC}},
        // DEST itself cannot be made a file: named with the reason, the rest extracted.
        {"path of one separator",
         climbing(u"\\"),
         0,
         0,
         "fernpack: Extraction Error \\: ",
         {kA, kC}},
    };
}

TEST(HostilePacks, ClearErrorExitOneNothingOutsideDest) {
    for (const HostileCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        RawPack base = BasePack();
        Sandbox box(c.make(base));
        // Taken after the sandbox is filled and before the first command, so it covers all three
        // runs.
        const auto before = box.Outside();
        const std::string pack = box.packPath.string();

        RunResult list = RunFernpack({"list", pack});
        if (c.listStatus == 0) {
            EXPECT_EQ(list.status, 0) << list.Describe();
            EXPECT_EQ(list.out.empty(), false);
        } else {
            ExpectFailure(list, c.message);
            // A damaged index must not yield a partial listing.
            EXPECT_EQ(list.out, "");
        }
        RunResult verify = RunFernpack({"verify", pack});
        if (c.verifyStatus == 0) {
            EXPECT_EQ(verify.status, 0) << verify.Describe();
        } else {
            ExpectFailure(verify, c.message);
        }
        RunResult extract = RunFernpack({"extract", pack, box.dest.string()});
        ExpectFailure(extract, c.message);

        EXPECT_EQ(box.Outside(), before) << "something was written outside DEST";
        EXPECT_EQ(FilesBelow(box.dest), c.extracted);
    }
}

// The CRC mismatch ends an extraction early; verify goes on and checks the rest.
TEST(HostilePacks, VerifyChecksPastACrcMismatch) {
    RawPack base = BasePack();
    // Records 0 and 2 are damaged and the middle one is not, hence "verified 1 of 3" below.
    base.records[0].crc[0] = base.records[0].crc[0] == u'0' ? u'1' : u'0';
    base.records[2].crc[0] = base.records[2].crc[0] == u'0' ? u'1' : u'0';
    Sandbox box(base.Bytes());
    RunResult r = RunFernpack({"verify", box.packPath.string()});
    ExpectFailure(r, "fernpack: Extract Error CRC doesn't match \\site\\a.txt");
    EXPECT_NE(r.err.find("fernpack: Extract Error CRC doesn't match \\site\\c.txt"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fernpack: verified 1 of 3 records"), std::string::npos) << r.err;
}

// Records that state more space than their data needs are read as they come (a shorter
// output is no error). Stated sizes of 40 MiB make verify take the index in several
// chunks, reopening the pack for each, and it still finds the one bad record.
TEST(HostilePacks, VerifyInChunksOfStatedSize) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        RawPack base = BasePack();
        for (RawRecord& r : base.records) r.unpackedSize = 40u << 20;
        // The damage is in the last record, so verify finds it only if it gets through to the last
        // chunk.
        if (damaged)
            base.records[2].crc[0] = base.records[2].crc[0] == u'0' ? u'1' : u'0';
        Sandbox box(base.Bytes());
        RunResult r = RunFernpack({"verify", box.packPath.string()});
        if (!damaged) {
            EXPECT_EQ(r.status, 0) << r.Describe();
            EXPECT_EQ(r.err, "");
        } else {
            ExpectFailure(r, "fernpack: Extract Error CRC doesn't match \\site\\c.txt");
            EXPECT_NE(r.err.find("fernpack: verified 2 of 3 records"), std::string::npos) << r.err;
        }
    }
}

TEST(HostilePacks, CatOfADamagedEntryWritesNothing) {
    RawPack base = BasePack();
    // Here the stream unpacks whole and only the CRC text is wrong, so cat has to hold its output
    // back until the check is done. The second entry has damage in the stream itself.
    base.records[0].crc[0] = base.records[0].crc[0] == u'0' ? u'1' : u'0';
    std::string& s = base.records[1].stream;
    s[s.size() / 2] ^= 0x40;
    Sandbox box(base.Bytes());
    for (const std::string& path : {kA, kB}) {
        SCOPED_TRACE(path);
        RunResult r = RunFernpack({"cat", box.packPath.string(), path});
        ExpectFailure(r, nullptr);
        EXPECT_EQ(r.out, "");
    }
    RunResult good = RunFernpack({"cat", box.packPath.string(), kC});
    EXPECT_EQ(good.status, 0) << good.Describe();
    // Must repeat the size and seed used for c.txt in BasePack.
    EXPECT_TRUE(good.out == TextData(1000, 13));
}

// A link where a file is to be written is not followed out of DEST.
TEST(HostilePacks, LinkAtTheFinalPathIsNotFollowed) {
    Sandbox box(BasePack().Bytes());
    fs::create_directories(box.dest / "site");
    fs::create_symlink(box.work / "keep.txt", box.dest / "site" / "a.txt");
    RunResult r = RunFernpack({"extract", box.packPath.string(), box.dest.string()});
    EXPECT_EQ(r.signal, 0) << r.Describe();
    // Replacing the link and refusing the record are both accepted; what counts is that keep.txt
    // is untouched.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.Describe();
    EXPECT_EQ(ReadFile(box.work / "keep.txt"), "keep");
}

// A file that cannot be written (here: a folder stands where it must go) is named with the
// system's reason; the other records are written, the count line follows, the status is 1.
TEST(HostilePacks, AFileThatCannotBeWrittenIsNamedWithItsReason) {
    Sandbox box(BasePack().Bytes());
    fs::create_directories(box.dest / "site" / "a.txt");
    RunResult r = RunFernpack({"extract", box.packPath.string(), box.dest.string()});
    // The two lines are searched as one string, so nothing may be printed between them.
    ExpectFailure(r,
                  "fernpack: Extraction Error \\site\\a.txt: Is a directory\n"
                  "fernpack: extracted 2 of 3 records\n");
    EXPECT_EQ(FilesBelow(box.dest), (std::set<std::string>{kB, kC}));
}

TEST(HostilePacks, ControlCharactersInPathsKeepOneLinePerRecord) {
    RawPack base = BasePack();
    // The newline, escape and tab must each come out as "?", while the printable "[2J" stays. A
    // raw newline would make four lines instead of three.
    base.records[1].path = u"\\site\\a\nb\x1b[2J\tc";
    Sandbox box(base.Bytes());
    RunResult r = RunFernpack({"list", box.packPath.string()});
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3);
    EXPECT_NE(r.out.find("\\site\\a?b?[2J?c\n"), std::string::npos) << r.out;
}

// Random damage anywhere after the header: never a crash, never an unexpected status,
// never a file outside DEST.
TEST(HostilePacks, RandomDamageNeverCrashes) {
    const std::string good = BasePack().Bytes();
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(20261222);
    for (int round = 0; round < 40; ++round) {
        std::string bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i) {
            // The header is left alone. A new byte may equal the old one, so a round can leave the
            // pack intact, which is why status 0 is accepted too.
            bytes[kPackHeaderSize + rng() % (bytes.size() - kPackHeaderSize)] =
                static_cast<char>(rng() & 0xff);
        }
        SCOPED_TRACE("round " + std::to_string(round));
        Sandbox box(bytes);
        const auto before = box.Outside();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list", box.packPath.string()},
              {"verify", box.packPath.string()},
              {"extract", box.packPath.string(), box.dest.string()},
              {"cat", box.packPath.string(), kB}}) {
            RunResult r = RunFernpack(args);
            EXPECT_EQ(r.signal, 0) << args[0] << "\n" << r.Describe();
            EXPECT_TRUE(r.status == 0 || r.status == 1) << args[0] << "\n" << r.Describe();
            if (r.status == 1) {
                EXPECT_NE(r.err.find("fernpack: "), std::string::npos);
            }
        }
        EXPECT_EQ(box.Outside(), before);
    }
}

}  // namespace
}  // namespace fernhollow::test
