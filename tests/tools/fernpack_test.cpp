// fernpack as a user runs it: packs built from real folders, read back by every command,
// checked against the test's own reading of the pack bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "pack/pack_format.h"
#include "platform/text.h"
#include "tests/tools/tool_harness.h"

namespace fernhollow::test {
namespace {

constexpr size_t kMiB = 1024 * 1024;

std::vector<std::vector<std::string>> Lines(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// A small site: text, incompressible pictures, an empty file, a non-ASCII name, and a
// file big enough to be stored in parts with --memory 1.
class FernpackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        files_ = {
            {"site/index.html", TextData(5000, 1)},
            {"site/css/main.css", TextData(20000, 2)},
            {"site/img/logo.png", RandomData(30000, 3)},
            {"site/empty.txt", ""},
            {"site/fonts/deep/\xc3\xbc-font.woff2", RandomData(3000, 4)},
            {"site/big.bin", TextData(kMiB, 5) + RandomData(kMiB, 6) + TextData(kMiB / 2, 7)},
        };
        for (const auto& [path, data] : files_) WriteFile(dir_ / path, data);
    }

    RunResult Create(std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"create", pack(), site()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunFernpack(args);
    }
    void CreateInParts();
    std::string pack() const { return (dir_ / "site.pack").string(); }
    std::string site() const { return (dir_ / "site").string(); }

    TempDir dir_;
    std::vector<std::pair<std::string, std::string>> files_;
};

// The site packed with --memory 1, so that big.bin is stored in parts.
void FernpackTest::CreateInParts() {
    RunResult created = Create({"--memory", "1"});
    ASSERT_EQ(created.status, 0) << created.Describe();
    EXPECT_EQ(created.err, "");
}

TEST_F(FernpackTest, CreateWritesAPackThatKeepsTheFormatsInvariants) {
    ASSERT_NO_FATAL_FAILURE(CreateInParts());
    // Only the pack is left beside the site: the temporary name is gone.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"site", "site.pack"}));

    // The pack keeps the format's invariants, read by the test's own parser.
    const std::string bytes = ReadFile(pack());
    const std::vector<RawRecord> index = ReadRawIndex(bytes);
    ASSERT_EQ(index.size(), 8u);  // five whole files and three parts of big.bin
    std::uint64_t offset = kPackHeaderSize;
    for (const RawRecord& e : index) {
        const std::string path = Utf16ToUtf8(e.path);
        EXPECT_EQ(e.startOffset, offset) << path;
        offset = e.endOffset;
        EXPECT_EQ(e.selected, 0u);
        EXPECT_EQ(e.crc.find_first_not_of(u"0123456789abcdef"), std::u16string::npos)
            << Utf16ToUtf8(e.crc);
        EXPECT_EQ(path.rfind("\\site\\", 0), 0u) << path;
    }
    // The streams end where the index begins, and the index ends the pack.
    const RawHeader header = ReadRawHeader(bytes);
    EXPECT_EQ(offset, header.indexOffset);
    EXPECT_EQ(header.indexOffset + header.indexSize, bytes.size());

    std::vector<std::string> bigParts;
    for (const RawRecord& e : index) {
        if (e.path == u"\\site\\big.bin") {
            bigParts.push_back(std::to_string(e.partNumber) + ":" + std::to_string(e.unpackedSize));
        }
        if (e.path == u"\\site\\empty.txt") {
            EXPECT_EQ(e.unpackedSize, 0u);
        }
    }
    EXPECT_EQ(bigParts, (std::vector<std::string>{"1:1048576", "2:1048576", "3:524288"}));
}

// One tab-separated line per record, field for field what the pack holds.
TEST_F(FernpackTest, ListShowsEveryRecordFieldForField) {
    ASSERT_NO_FATAL_FAILURE(CreateInParts());
    const std::vector<RawRecord> index = ReadRawIndex(ReadFile(pack()));
    RunResult listed = RunFernpack({"list", pack()});
    ASSERT_EQ(listed.status, 0) << listed.Describe();
    EXPECT_EQ(listed.err, "");
    auto rows = Lines(listed.out);
    ASSERT_EQ(rows.size(), index.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        const RawRecord& e = index[k];
        EXPECT_EQ(rows[k],
                  (std::vector<std::string>{std::to_string(k), std::to_string(e.partNumber),
                                            std::to_string(e.unpackedSize),
                                            std::to_string(e.endOffset - e.startOffset),
                                            Utf16ToUtf8(e.crc), Utf16ToUtf8(e.path)}));
    }
}

// Every file's bytes, parts joined, whatever the separator or letter case.
TEST_F(FernpackTest, CatWritesEveryFilesBytes) {
    ASSERT_NO_FATAL_FAILURE(CreateInParts());
    for (const auto& [path, data] : files_) {
        RunResult cat = RunFernpack({"cat", pack(), path});
        ASSERT_EQ(cat.status, 0) << path << "\n" << cat.Describe();
        EXPECT_TRUE(cat.out == data) << path;
        EXPECT_EQ(cat.err, "");
    }
    RunResult upper = RunFernpack({"cat", pack(), "\\SITE\\CSS\\MAIN.CSS"});
    EXPECT_EQ(upper.status, 0) << upper.Describe();
    EXPECT_TRUE(upper.out == files_[1].second);
}

// The tree comes back as it was, DEST made on the way.
TEST_F(FernpackTest, ExtractRestoresTheTree) {
    ASSERT_NO_FATAL_FAILURE(CreateInParts());
    const fs::path out = dir_ / "out" / "deeper";
    RunResult extracted = RunFernpack({"extract", pack(), out.string()});
    ASSERT_EQ(extracted.status, 0) << extracted.Describe();
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(Snapshot(out / "site"), Snapshot(dir_ / "site"));
}

// Files are written ahead on several jobs only within the descriptors the process may hold
// open: under a low limit every file still arrives, none failing for want of one.
TEST_F(FernpackTest, ExtractOnManyJobsUnderALowDescriptorLimit) {
    for (int k = 0; k < 300; ++k)
        WriteFile(dir_ / "site" / ("f" + std::to_string(k % 10)) / (std::to_string(k) + ".txt"),
                  TextData(500 + 40 * static_cast<size_t>(k), static_cast<std::uint32_t>(k)));
    ASSERT_NO_FATAL_FAILURE(CreateInParts());
    const fs::path out = dir_ / "out";
    fs::create_directories(out);  // the workers write ahead into a destination that is there
    for (const char* limit : {"24", "64", "160"}) {
        SCOPED_TRACE(limit);
        fs::remove_all(out / "site");
        const RunResult extracted =
            RunShell(std::string("ulimit -n ") + limit + " && '" + FernpackPath() + "' extract '" +
                     pack() + "' '" + out.string() + "' --jobs 8");
        ASSERT_EQ(extracted.status, 0) << extracted.Describe();
        EXPECT_EQ(extracted.err, "");
        EXPECT_EQ(Snapshot(out / "site"), Snapshot(dir_ / "site"));
    }
}

TEST_F(FernpackTest, VerifyPassesAnIntactPack) {
    ASSERT_NO_FATAL_FAILURE(CreateInParts());
    RunResult verified = RunFernpack({"verify", pack()});
    EXPECT_EQ(verified.status, 0) << verified.Describe();
    EXPECT_EQ(verified.err, "");
}

TEST_F(FernpackTest, ExtractOnlyTheGivenPaths) {
    ASSERT_EQ(Create().status, 0);
    const fs::path out = dir_ / "out";
    RunResult r =
        RunFernpack({"extract", pack(), out.string(), "site/css/main.css", "\\site\\INDEX.html"});
    ASSERT_EQ(r.status, 0) << r.Describe();
    auto tree = Snapshot(out);
    EXPECT_EQ(tree.size(), 4u);  // site, site/css and the two files
    EXPECT_TRUE(tree["site/css/main.css"] == files_[1].second);
    EXPECT_TRUE(tree["site/index.html"] == files_[0].second);

    // An absent path is an error; the present ones are still extracted.
    const fs::path out2 = dir_ / "out2";
    r = RunFernpack({"extract", pack(), out2.string(), "site/nothing.html", "site/empty.txt"});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_NE(r.err.find("fernpack: no entry site/nothing.html in"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(out2 / "site" / "empty.txt"));
    EXPECT_EQ(fs::file_size(out2 / "site" / "empty.txt"), 0u);
}

TEST_F(FernpackTest, CreateOptions) {
    // Patterns select by extension in any letter case; --no-recurse keeps to the top;
    // --exclude leaves matching paths out.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> paths;
    } cases[] = {
        {{"--patterns", "*.css|*.HTML"}, {"\\site\\css\\main.css", "\\site\\index.html"}},
        // A file matching two elements is stored twice, and both records count as stored.
        {{"--patterns", "*.css|MAIN.CSS"}, {"\\site\\css\\main.css", "\\site\\css\\main.css"}},
        {{"--no-recurse"}, {"\\site\\big.bin", "\\site\\empty.txt", "\\site\\index.html"}},
        // --exclude by the path below the folder: '*' spans folders, '?' is one character.
        {{"--exclude", "*.bin;fonts/*;img/logo.pn?;css"},
         {"\\site\\css\\main.css", "\\site\\empty.txt", "\\site\\index.html"}},
        {{"--exclude=*.html", "--patterns", "*.html|*.css"}, {"\\site\\css\\main.css"}},
        {{"--patterns=index.html", "--level=0"}, {"\\site\\index.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        fs::remove(pack());
        RunResult r = Create(c.options);
        ASSERT_EQ(r.status, 0) << r.Describe();
        std::vector<std::string> paths;
        for (const RawRecord& e : ReadRawIndex(ReadFile(pack())))
            paths.push_back(Utf16ToUtf8(e.path));
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, c.paths);
    }
    // Level 0 stores the data uncompressed inside the zlib stream (header 78 01).
    const std::string bytes = ReadFile(pack());
    EXPECT_EQ(bytes.substr(kPackHeaderSize, 2), std::string("\x78\x01"));
    RunResult cat = RunFernpack({"cat", pack(), "site/index.html"});
    EXPECT_TRUE(cat.out == files_[0].second);
}

// The same pack on any number of jobs and with kept streams; zlib's pack is zlib's own
// bytes (every stream compress2's, the index too); every pack verifies.
TEST_F(FernpackTest, JobsCompressorsAndKeptStreams) {
    const std::string cache = (dir_ / "streams").string();
    std::map<std::string, std::string> packs;
    for (const auto& [name, options] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"one job", {"--memory", "1", "--jobs", "1"}},
             {"eight jobs", {"--memory", "1", "--jobs", "8"}},
             {"kept, first", {"--memory", "1", "--cache", cache}},
             {"kept, again", {"--memory", "1", "--cache", cache}},
             {"zlib", {"--memory", "1", "--compressor", "zlib"}},
         }) {
        fs::remove(pack());
        RunResult r = Create(options);
        ASSERT_EQ(r.status, 0) << name << ": " << r.Describe();
        packs[name] = ReadFile(pack());
        for (const char* jobs : {"1", "8"}) {
            RunResult verified = RunFernpack({"verify", pack(), "--jobs", jobs});
            EXPECT_EQ(verified.status, 0) << name << ": " << verified.Describe();
        }
    }
    EXPECT_EQ(packs["eight jobs"], packs["one job"]);
    EXPECT_EQ(packs["kept, first"], packs["one job"]);
    EXPECT_EQ(packs["kept, again"], packs["one job"]);
    EXPECT_FALSE(fs::is_empty(cache));
    const RawPack zlib = RawPack::Parse(packs["zlib"]);
    for (const RawRecord& record : zlib.records) {
        const std::optional<std::string> data = ZlibUncompress(record.stream, record.unpackedSize);
        ASSERT_TRUE(data.has_value()) << Utf16ToUtf8(record.path);
        EXPECT_EQ(record.stream, ZlibCompress(*data, 9)) << Utf16ToUtf8(record.path);
    }
    EXPECT_EQ(zlib.Bytes(), packs["zlib"]);
}

TEST_F(FernpackTest, FailedCreateLeavesTheOldPackAlone) {
    WriteFile(pack(), "old pack");
    // A path longer than the record's 512 units cannot be stored.
    fs::path deep = dir_ / "site";
    for (int i = 0; i < 3; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    WriteFile(deep / "file.txt", "x");
    RunResult r = Create();
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_NE(r.err.find("fernpack: not stored: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("site.pack not written"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(pack()), "old pack");

    r = RunFernpack({"create", pack(), (dir_ / "missing").string()});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_NE(r.err.find("missing: not a folder"), std::string::npos) << r.err;

    fs::create_directories(dir_ / "hollow" / "sub");
    r = RunFernpack({"create", pack(), (dir_ / "hollow").string()});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_NE(r.err.find("fernpack: no files to pack"), std::string::npos) << r.err;

    EXPECT_EQ(ReadFile(pack()), "old pack");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
    EXPECT_EQ(entries, 3u) << "a temporary file was left behind";  // site, hollow, site.pack
}

TEST(FernpackUsage, MisuseExitsWithStatus2) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"pack"},
        {"create", "p.pack"},
        {"create", "p.pack", folder, "--level", "13"},
        {"create", "p.pack", folder, "--level", "10", "--compressor", "zlib"},
        {"create", "p.pack", folder, "--compressor", "gzip"},
        {"create", "p.pack", folder, "--jobs", "0"},
        {"create", "p.pack", folder, "--cache="},
        {"create", "p.pack", folder, "--level", "x"},
        {"create", "p.pack", folder, "--memory", "0"},
        {"create", "p.pack", folder, "--memory"},
        {"create", "p.pack", folder, "--no-recurse=1"},
        {"create", "p.pack", folder, "--fast"},
        {"list"},
        {"list", "a.pack", "b.pack"},
        {"extract", "a.pack"},
        {"extract", "a.pack", ""},
        {"cat", "a.pack"},
        {"cat", "a.pack", "x", "y"},
        {"verify", "a.pack", "--quick"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        RunResult r = RunFernpack(args);
        EXPECT_EQ(r.status, 2) << r.Describe();
        EXPECT_NE(r.err.find("usage: fernpack create"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::exists("p.pack"));

    RunResult help = RunFernpack({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"create", "list", "extract", "cat", "verify"}) {
        EXPECT_NE(help.out.find(std::string("fernpack ") + command), std::string::npos) << command;
    }
}

TEST(FernpackErrors, WhatCannotBeOpenedOrFound) {
    TempDir dir;
    RawPack raw;
    raw.Add(u"\\www\\index.html", "hello");
    raw.Layout();
    WriteFile(dir / "good.pack", raw.Bytes());
    const std::string good = (dir / "good.pack").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"list", (dir / "missing.pack").string()}, "cannot open"},
        {{"verify", dir.path().string()}, "not a file"},
        {{"cat", good, "www/missing.html"}, "no entry www/missing.html in"},
        {{"cat", good, "www"}, "no entry www in"},
        {{"extract", good, (dir / "good.pack" / "sub").string()}, "cannot create"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.message);
        RunResult r = RunFernpack(c.args);
        EXPECT_EQ(r.status, 1) << r.Describe();
        EXPECT_NE(r.err.find("fernpack: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    RunResult cat = RunFernpack({"cat", good, "WWW/Index.HTML"});
    EXPECT_EQ(cat.status, 0) << cat.Describe();
    EXPECT_EQ(cat.out, "hello");
}

TEST(FernpackEmptyPack, SixteenBytesAreAnEmptyPack) {
    TempDir dir;
    RawPack empty;  // header 16, 0, 0 and nothing else
    WriteFile(dir / "empty.pack", empty.Bytes());
    ASSERT_EQ(fs::file_size(dir / "empty.pack"), kPackHeaderSize);
    const std::string pack = (dir / "empty.pack").string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", pack},
                                                 {"verify", pack},
                                                 {"extract", pack, (dir / "out").string()}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = RunFernpack(args);
        EXPECT_EQ(r.status, 0) << r.Describe();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(fs::is_directory(dir / "out"));
}

TEST_F(FernpackTest, ProgressBarOnlyOnATerminal) {
    if (!fs::exists("/usr/bin/script"))
        GTEST_SKIP() << "script(1) is not installed";
    // script(1) gives fernpack a terminal for its standard error.
    RunResult r = RunShell("/usr/bin/script -qec '" + FernpackPath() + " create " + pack() + " " +
                           site() + "' /dev/null");
    ASSERT_EQ(r.status, 0) << r.Describe();
    EXPECT_NE(r.out.find("100.0%"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r[##"), std::string::npos) << r.out;
    // Without a terminal there is no bar at all (the other tests check stderr is empty).
    RunResult plain = RunFernpack({"extract", pack(), (dir_ / "out").string()});
    EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace fernhollow::test
