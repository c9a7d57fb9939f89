// Faults targeted: wrong prefixLength (entry paths that lose or keep the wrong folder),
// pattern elements that match too much or too little, scans that recurse when told not
// to, marks and counts of the build list, and the results of builds that store nothing.
#include <algorithm>
#include <fstream>
#include <set>

#include "pack/pack_test_access.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

// The prefix is the part cut off each source path to form its entry path. With at least two
// separators the cut falls at the last one, or at the one before it if the text ends in a
// separator. With fewer than two the whole text is cut.
TEST(PackBuild, PrefixLengthTable) {
    struct Row {
        const char16_t* folder;
        std::int32_t prefixLength;
    };
    const Row rows[] = {
        {u"C:\\site\\www", 7},
        {u"C:\\site\\www\\", 7},
        {u"C:\\www", 6},
        {u"C:\\www\\", 2},
        {u"www", 3},
        {u"www\\", 4},
        {u"\\home\\me\\site\\www", 13},
        {u"\\home\\me\\site\\www\\", 13},
        {u"", 0},
        {u"\\", 1},
        {u"\\\\", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FolderPrefixLength(row.folder), row.prefixLength) << Utf16ToUtf8(row.folder);
    }
}

class PackBuildFiles : public PackTest {
  protected:
    // Reads the paths from the index bytes of the finished pack, not through the archive object,
    // and sorts them so that comparisons don't depend on the order in which the folder was listed.
    std::vector<std::u16string> EntryPaths(const fs::path& packPath) {
        std::vector<std::u16string> paths;
        for (const RawRecord& e : ReadRawIndex(ReadFile(packPath))) paths.push_back(e.path);
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    // Takes the folder as text and hands it on unchanged, because the spelling (slash direction,
    // trailing separator, relative or not) is what decides the prefix. Each call builds over the
    // same paths.pack and reads it before returning.
    std::vector<std::u16string> EntryPathsOf(const std::u16string& folder) {
        PackPtr pack;
        pack->ops->AddFolder(pack.get(), folder, u"*.*", 9, kRecursive, kOnThisThread);
        const fs::path out = Dir() / "paths.pack";
        pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, 1);
        return EntryPaths(out);
    }
    // Looks at the build list right after the scan, without building a pack. A multiset keeps a
    // file that was added twice visible as two names.
    std::multiset<std::string> Matches(const fs::path& folder, const std::u16string& patterns) {
        PackPtr pack;
        pack->ops->AddFolder(pack.get(), U(folder), patterns, 9, kThisFolderOnly, kOnThisThread);
        std::multiset<std::string> names;
        for (const SourceFile& f : Object(pack)->buildList) {
            const std::string path = Utf16ToUtf8(std::u16string(f.path));
            // Should a path hold no backslash, rfind gives npos and adding 1 wraps to 0, so the
            // whole path is taken as the name.
            names.insert(path.substr(path.rfind('\\') + 1));
        }
        return names;
    }
};

TEST_F(PackBuildFiles, FolderTextsGiveTheirEntryPaths) {
    const fs::path site = Dir() / "site";
    WriteFile(site / "www" / "index.html", "i");
    WriteFile(site / "www" / "css" / "main.css", "c");
    // These lists are in sorted order, because EntryPaths returns its result sorted.
    const std::vector<std::u16string> withName = {u"\\www\\css\\main.css", u"\\www\\index.html"};
    const std::vector<std::u16string> belowName = {u"\\css\\main.css", u"\\index.html"};
    const std::vector<std::u16string> noLeading = {u"css\\main.css", u"index.html"};
    EXPECT_EQ(EntryPathsOf(U(site / "www")), withName);
    EXPECT_EQ(EntryPathsOf(U(site / "www") + u"/"), withName);
    EXPECT_EQ(EntryPathsOf(Backslashed(site / "www")), withName);
    EXPECT_EQ(EntryPathsOf(Backslashed(site / "www") + u"\\"), withName);
    // Relative folder texts with fewer than two separators start below the folder.
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it has to be put back for later
    // tests. The checks in between are EXPECT, not ASSERT: a mismatch still reaches the line that
    // restores it.
    fs::current_path(site);
    EXPECT_EQ(EntryPathsOf(u"www"), belowName);
    EXPECT_EQ(EntryPathsOf(u"www/"), noLeading);
    EXPECT_EQ(EntryPathsOf(u"www\\"), noLeading);
    fs::current_path(before);
}

// Files written through the path form the file system takes verbatim, and removed through
// it again. Win32 drops a trailing dot from a name unless the path is given in its "\\?\"
// form, so neither writing nor removing such a name works through the usual path (and
// libstdc++'s remove_all does not come back from one it cannot remove).
class VerbatimFiles {
  public:
    // Declaring the deleted copy constructor suppresses the implicit default one, so it is asked
    // for here. Copies are ruled out because each would remove the same files in its destructor.
    VerbatimFiles() = default;
    VerbatimFiles(const VerbatimFiles&) = delete;
    VerbatimFiles& operator=(const VerbatimFiles&) = delete;
    // The error_code overload reports a failed removal without throwing, so one file that can't be
    // removed neither ends the process nor keeps the loop from the others.
    ~VerbatimFiles() {
        std::error_code error;
        for (const fs::path& path : paths_) fs::remove(path, error);
    }
    void Write(const fs::path& path, const std::string& bytes) {
#ifdef _WIN32
        // Windows does not normalise a path in this form, so it must already be absolute and use
        // backslashes only before the prefix goes on.
        paths_.emplace_back(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
#else
        paths_.push_back(path);
#endif
        // The path was recorded first, so even a partly written file gets removed. The temporary
        // stream closes at the end of this statement, which puts the bytes on disk before a scan
        // looks. The parent folder must exist already.
        std::ofstream(paths_.back(), std::ios::binary) << bytes;
    }

  private:
    std::vector<fs::path> paths_;
};

TEST_F(PackBuildFiles, PatternMatchingTable) {
    const fs::path folder = Dir() / "names";
    fs::create_directories(folder);
    // Declared inside the test body so that its destructor runs before the fixture's teardown,
    // while the folder still stands.
    VerbatimFiles files;
    for (const char* name : {"index.html", "main.CSS", "README", ".htaccess", "archive.tar.gz",
                             "odd. name", "trailing."}) {
        files.Write(folder / name, "x");
    }
    using Names = std::multiset<std::string>;
    struct Row {
        const char16_t* patterns;
        Names names;
    };
    // A file is listed once per matching element, so *.*|*.css gives main.CSS twice. The bar at
    // the end of "*.html|" makes an empty second element, which adds the four names that count as
    // having no extension.
    const Row rows[] = {
        {u"*.*",
         {"index.html", "main.CSS", "README", ".htaccess", "archive.tar.gz", "odd. name",
          "trailing."}},
        {u"*.html|*.css", {"index.html", "main.CSS"}},
        {u"*.HTML", {"index.html"}},
        {u"readme", {"README"}},
        {u"INDEX.html", {"index.html"}},
        {u"*.gz", {"archive.tar.gz"}},
        {u"*.tar.gz", {}},
        {u"*.htaccess", {}},  // a leading dot is no extension
        {u".htaccess", {".htaccess"}},
        {u"", {"README", ".htaccess", "odd. name", "trailing."}},  // files without extension
        {u"*.html|index.html", {"index.html", "index.html"}},      // every element that matches
        {u"*.*|*.css",
         {"index.html", "main.CSS", "main.CSS", "README", ".htaccess", "archive.tar.gz",
          "odd. name", "trailing."}},
        {u"*.txt", {}},
        {u"*.html|", {"index.html", "README", ".htaccess", "odd. name", "trailing."}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Matches(folder, row.patterns), row.names) << Utf16ToUtf8(row.patterns);
    }
}

TEST_F(PackBuildFiles, PatternListIsKeptUpperCased) {
    const fs::path folder = Dir() / "p";
    WriteFile(folder / "a.txt", "x");
    PackPtr pack;
    pack->ops->AddFolder(pack.get(), U(folder), u"*.html|*.Straße||x", 9, kThisFolderOnly,
                         kOnThisThread);
    // The kept text has lost each leading "*." but not its case or its empty element. Only the
    // split list is upper-cased, and there ß becomes SS, so an element can grow longer than its
    // source.
    EXPECT_EQ(Object(pack)->patternText, u"html|Straße||x");
    const std::vector<std::u16string> expected = {u"HTML", u"STRASSE", u"", u"X"};
    EXPECT_EQ(Object(pack)->patternList, expected);
    EXPECT_EQ(Object(pack)->patternsReady, 1);
}

TEST_F(PackBuildFiles, RecursionOnlyWithOne) {
    const fs::path folder = Dir() / "tree";
    WriteFile(folder / "top.txt", "t");
    WriteFile(folder / "sub" / "deep.txt", "d");
    fs::create_directories(folder / "empty");
    // Only the value 1 descends, so 2 must behave like 0 and not like "true". The count covers
    // files alone: top.txt and deep.txt give 2, and the empty folder adds nothing. Counts add up
    // within one object, hence a new pack for each value.
    for (std::int32_t recursive : {0, 1, 2}) {
        PackPtr pack;
        const std::int32_t count =
            pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 9, recursive, kOnThisThread);
        EXPECT_EQ(count, recursive == 1 ? 2 : 1) << recursive;
    }
}

TEST_F(PackBuildFiles, BuildListGrowsAndCountsSizes) {
    const fs::path folder = Dir() / "f";
    WriteFile(folder / "a.txt", std::string(100, 'a'));
    WriteFile(folder / "b.txt", std::string(50, 'b'));
    PackPtr pack;
    EXPECT_EQ(pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 9, kRecursive, kOnThisThread), 2);
    // Adding the same folder again does not merge duplicates: the return value is the running
    // total, 2 and then 4, and the sizes sum to 2 * (100 + 50) = 300.
    EXPECT_EQ(pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 9, kRecursive, kOnThisThread), 4);
    EXPECT_EQ(pack->ops->FileCount(pack.get()), 4);
    EXPECT_EQ(pack->ops->TotalBytes(pack.get()), 300u);
    // Without an item callback the last file is not recorded.
    EXPECT_EQ(pack->ops->LastFileName(pack.get()), u"");
    const fs::path out = Dir() / "twice.pack";
    const std::int64_t length = pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, 1);
    EXPECT_EQ(length, static_cast<std::int64_t>(fs::file_size(out)));
    EXPECT_EQ(ReadRawIndex(ReadFile(out)).size(), 4u);
    // A second build stores the same files again; the percentage base is what AddFolder
    // counted on top of what the first build stored.
    EXPECT_EQ(pack->ops->TotalBytes(pack.get()), 300u);
    EXPECT_EQ(pack->ops->ProgressPercent(pack.get()), 100);
}

// The callback has no parameter for caller data, so its calls are collected in a global that a
// test must clear first. There is no lock, which is fine only because the scans that use it run on
// the calling thread.
std::vector<std::pair<std::int32_t, std::u16string>> gItems;
void RecordItem(std::int32_t index, const std::u16string& path) {
    gItems.emplace_back(index, path);
}

TEST_F(PackBuildFiles, ItemCallbackAndLastFile) {
    const fs::path folder = Dir() / "f";
    WriteFile(folder / "one.txt", "1");
    gItems.clear();
    PackPtr pack(RecordItem);
    // The single file matches both elements, so the callback fires twice with the same path and
    // indexes 0 and 1. The paths reported use backslashes on every platform.
    pack->ops->AddFolder(pack.get(), U(folder), u"*.*|*.txt", 9, kRecursive, kOnThisThread);
    const std::u16string path = Backslashed(folder / "one.txt");
    ASSERT_EQ(gItems.size(), 2u);
    EXPECT_EQ(gItems[0], std::make_pair(0, path));
    EXPECT_EQ(gItems[1], std::make_pair(1, path));
    EXPECT_EQ(pack->ops->LastFileIndex(pack.get()), 1);
    EXPECT_EQ(pack->ops->LastFileName(pack.get()), path);
}

TEST_F(PackBuildFiles, SelectFileMarksInRangeOnly) {
    const fs::path folder = Dir() / "f";
    WriteFile(folder / "a.txt", "a");
    WriteFile(folder / "b.txt", "b");
    PackPtr pack;
    pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 9, kRecursive, kOnThisThread);
    // The valid positions are 0 and 1. SelectFile returns 0 whether or not it marked anything, so
    // the marks have to be read from the build list itself.
    for (std::int32_t position : {-1, 2, 1000})
        EXPECT_EQ(pack->ops->SelectFile(pack.get(), position), 0);
    EXPECT_EQ(Object(pack)->buildList[0].selected + Object(pack)->buildList[1].selected, 0);
    EXPECT_EQ(pack->ops->SelectFile(pack.get(), 1), 0);
    EXPECT_EQ(Object(pack)->buildList[1].selected, 1);
    const fs::path out = Dir() / "one.pack";
    pack->ops->CreatePackSelected(pack.get(), U(out), kOnThisThread, 1);
    const std::vector<RawRecord> records = ReadRawIndex(ReadFile(out));
    ASSERT_EQ(records.size(), 1u);
    // Which of the two files sits at position 1 depends on the listing order, so the expected
    // entry path is derived from the list: a source ending in \f\b.txt must be stored as \f\b.txt.
    const std::string second = Utf16ToUtf8(std::u16string(Object(pack)->buildList[1].path));
    EXPECT_EQ(u"\\f" + U(second.substr(second.rfind('\\'))), records[0].path);
}

std::vector<std::pair<float, std::uint64_t>> gProgress;
void RecordProgress(float percent, std::uint64_t position) {
    gProgress.emplace_back(percent, position);
}

// All three cases return the same length, so the return value can't tell them apart. What differs
// is whether a file exists afterwards and whether progress was reported, which is why both are
// checked after each build.
TEST_F(PackBuildFiles, BuildsThatStoreNothing) {
    const fs::path folder = Dir() / "f";
    WriteFile(folder / "a.txt", "a");
    gProgress.clear();
    PackPtr pack(nullptr, RecordProgress);
    // Empty build list: 16, no file, no progress call.
    const fs::path none = Dir() / "none.pack";
    EXPECT_EQ(pack->ops->CreatePack(pack.get(), U(none), kOnThisThread, 1), kEmptyPackLength);
    EXPECT_FALSE(fs::exists(none));
    EXPECT_TRUE(gProgress.empty());
    pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 9, kRecursive, kOnThisThread);
    // A name that cannot be created: 16, no file, no message.
    EXPECT_EQ(pack->ops->CreatePack(pack.get(), U(Dir() / "missing" / "x.pack"), kOnThisThread, 1),
              kEmptyPackLength);
    EXPECT_FALSE(fs::exists(Dir() / "missing"));
    EXPECT_TRUE(gProgress.empty());
    // Nothing marked: a 16-byte pack and one final progress call.
    EXPECT_EQ(pack->ops->CreatePackSelected(pack.get(), U(none), kOnThisThread, 1),
              kEmptyPackLength);
    EXPECT_EQ(fs::file_size(none), kPackHeaderSize);
    ASSERT_EQ(gProgress.size(), 1u);
    EXPECT_EQ(gProgress[0].first, 0.0f);
    EXPECT_EQ(gProgress[0].second, kPackHeaderSize);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PackBuildFiles, ProgressAfterEveryRecordAndAtTheEnd) {
    const fs::path folder = Dir() / "f";
    // The source has 2097162 bytes and the last argument of CreatePack gives a 1 MiB buffer, so
    // the parts are 1048576, 1048576 and 10 bytes. Noise hardly compresses, which keeps the pack
    // near the 2.00 mb expected below.
    WriteFile(folder / "big.bin", NoiseBytes(1048576 * 2 + 10));  // three parts at 1 MiB
    gProgress.clear();
    PackPtr pack(nullptr, RecordProgress);
    pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 9, kRecursive, kOnThisThread);
    const fs::path out = Dir() / "p.pack";
    const std::int64_t length = pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, 1);
    const std::vector<RawRecord> records = ReadRawIndex(ReadFile(out));
    ASSERT_EQ(records.size(), 3u);
    // One call per record plus a closing one. The first reports 1048576 / 2097162, about 50
    // percent, and the third 100. The closing call drops back to 0 percent and carries the full
    // pack length, so a listener can't take the last percentage as the state of completion.
    ASSERT_EQ(gProgress.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(gProgress[i].second, records[i].endOffset);
    EXPECT_NEAR(gProgress[0].first, 100.0 * 1048576 / (1048576 * 2 + 10), 0.01);
    EXPECT_FLOAT_EQ(gProgress[2].first, 100.0f);
    EXPECT_EQ(gProgress[3].first, 0.0f);
    EXPECT_EQ(gProgress[3].second, static_cast<std::uint64_t>(length));
    EXPECT_EQ(pack->ops->PackOffset(pack.get()), static_cast<std::uint64_t>(length));
    EXPECT_EQ(pack->ops->PackOffsetText(pack.get()), u"2.00 mb");
}

TEST_F(PackBuildFiles, SourcePathCutAt512IsSkippedSilently) {
    fs::path deep = Dir() / "deep";
    // Each name stays below the 255 units that common file systems allow, while the three together
    // bring the path to over 600, past the cut.
    for (int i = 0; i < 3; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    WriteFile(deep / "file.txt", "lost");
    WriteFile(Dir() / "deep" / "kept.txt", "kept");
    PackPtr pack;
    // The scan still counts the file whose path was cut, hence 2. It drops out only in the build,
    // where the shortened path leads to no file, so the pack holds one record.
    EXPECT_EQ(
        pack->ops->AddFolder(pack.get(), U(Dir() / "deep"), u"*.*", 9, kRecursive, kOnThisThread),
        2);
    const fs::path out = Dir() / "cut.pack";
    pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, 1);
    const std::vector<RawRecord> records = ReadRawIndex(ReadFile(out));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].path, u"\\deep\\kept.txt");
    EXPECT_TRUE(Boxes().empty());
    // No box, but the caller is told which source was not stored.
    const std::vector<std::u16string> unread = UnreadSources(pack.get());
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(unread[0].size(), kPackPathUnits);
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // reported path begins with the real one, up to the first long folder name.
    EXPECT_EQ(unread[0].rfind(Backslashed(Dir() / "deep" / std::string(200, 'a')), 0), 0u);
}

TEST_F(PackBuildFiles, MemoryStepsDownToTheBufferSize) {
    const fs::path folder = Dir() / "f";
    WriteFile(folder / "a.txt", "a");
    PackPtr pack;
    pack->ops->AddFolder(pack.get(), U(folder), u"*.*", 9, kRecursive, kOnThisThread);
    struct Row {
        std::int32_t memoryMB;
        std::int32_t bufferMiB;
    };
    // A positive value is the buffer size in MiB, so 8 gives 8388608 bytes; for negative values
    // the table fixes the outcome. All rows reuse one object, so each build must set the size
    // afresh, and bufferSize stays readable after the buffer is gone.
    for (const Row& row : {Row{1, 1}, Row{8, 8}, Row{-50, 40}, Row{-85, 5}}) {
        pack->ops->CreatePack(pack.get(), U(Dir() / "m.pack"), kOnThisThread, row.memoryMB);
        EXPECT_EQ(Object(pack)->bufferSize, row.bufferMiB * 1048576) << row.memoryMB;
        EXPECT_FALSE(Object(pack)->rawBuffer);  // freed at the end of the build
    }
}

}  // namespace
}  // namespace fernhollow::test
