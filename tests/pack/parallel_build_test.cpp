// Faults targeted: a pack whose bytes depend on the number of jobs (records out of order,
// parts of one file swapped, a slot's buffer reused before its stream was written), streams
// of either compressor that another reader cannot inflate or whose CRC is wrong, a zlib
// build that no longer gives zlib's own bytes, and messages that come in another order (or
// twice, or for parts already dropped) when files are compressed side by side.
#include <map>

#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

constexpr std::size_t kMiB = 1048576;

class PackParallelBuild : public PackTest {
  protected:
    void SetUp() override {
        PackTest::SetUp();
        site_ = Dir() / "site";
        const std::map<std::string, std::string> files = {
            {"index.html", WordBytes(3000, 1)},
            {"empty.txt", ""},
            {"one.txt", "x"},
            {"css/main.css", WordBytes(300000, 2)},
            {"img/noise.bin", NoiseBytes(50000, 3)},
            {"img/exact.bin", NoiseBytes(kMiB, 4)},        // one part of exactly 1 MiB
            {"docs/big.txt", WordBytes(5 * kMiB / 2, 5)},  // parts of 1, 1 and 0.5 MiB
        };
        for (const auto& [name, bytes] : files) {
            WriteFile(site_ / name, bytes);
            std::string entry = "\\site\\" + name;
            for (char& c : entry) c = c == '/' ? '\\' : c;
            files_[U(entry)] = bytes;
        }
    }

    std::string Build(Compressor compressor, std::int32_t level, std::int32_t jobs,
                      const std::string& name, std::int32_t memoryMB = 1) {
        PackPtr pack(nullptr, nullptr, kAskOnErrors);
        Object(pack)->buildSettings.compressor = compressor;
        Object(pack)->buildSettings.jobs = jobs;
        pack->ops->AddFolder(pack.get(), U(site_), u"*.*", level, kRecursive, kOnThisThread);
        const fs::path out = Dir() / name;
        pack->ops->CreatePack(pack.get(), U(out), kOnThisThread, memoryMB);
        return ReadFile(out);
    }

    // The data a record must hold: its file, or the part's slice of it.
    std::string DataOf(const RawRecord& record, std::size_t partSize = kMiB) const {
        const std::string& file = files_.at(record.path);
        if (record.partNumber == 0)
            return file;
        return file.substr((record.partNumber - 1) * partSize, partSize);
    }

    fs::path site_;
    std::map<std::u16string, std::string> files_;  // by entry path
};

// Every combination gives a pack that zlib's own inflate and the library read back whole,
// and the number of jobs changes no byte of it.
TEST_F(PackParallelBuild, SameBytesForAnyJobsAndValidForEveryReader) {
    struct Row {
        Compressor compressor;
        std::int32_t level;
    };
    const Row rows[] = {{Compressor::Zlib, 9},       {Compressor::Zlib, -1},
                        {Compressor::Zlib, 0},       {Compressor::Libdeflate, 9},
                        {Compressor::Libdeflate, 0}, {Compressor::Libdeflate, -1},
                        {Compressor::Libdeflate, 12}};
    for (const Row& row : rows) {
        const std::string what =
            CompressorVersion(row.compressor) + " level " + std::to_string(row.level);
        const std::string one = Build(row.compressor, row.level, 1, "one.pack");
        EXPECT_EQ(Build(row.compressor, row.level, 8, "eight.pack"), one) << what;
        EXPECT_EQ(Build(row.compressor, row.level, 3, "three.pack"), one) << what;

        const RawPack raw = RawPack::Parse(one);    // streams back to back, index whole
        ASSERT_EQ(raw.records.size(), 9u) << what;  // 5 whole files, 1 + 3 parts
        std::size_t parts = 0;
        for (const RawRecord& record : raw.records) {
            const std::string data = DataOf(record);
            parts += record.partNumber != 0 ? 1 : 0;
            EXPECT_EQ(record.unpackedSize, data.size()) << what;
            EXPECT_EQ(ZlibUncompress(record.stream, data.size()), data) << what;
            EXPECT_EQ(Utf16ToUtf8(record.crc), Crc32Text(data)) << what;
            EXPECT_EQ(record.selected, 0u);
            // zlib writes exactly the stream compress2 gives, as before the pool.
            if (row.compressor == Compressor::Zlib) {
                EXPECT_EQ(record.stream, ZlibCompress(data, row.level)) << what;
            }
        }
        EXPECT_EQ(parts, 4u) << what;  // exact.bin: 1, big.txt: 3
        if (row.compressor == Compressor::Zlib) {
            EXPECT_EQ(raw.Bytes(), one) << what << ": the index is zlib's level-9 stream";
        }

        PackPtr reader;
        ASSERT_EQ(reader->ops->OpenPack(reader.get(), U(Dir() / "one.pack"), kOnThisThread), 9)
            << what;
        const fs::path out = Dir() / "out";
        fs::remove_all(out);
        EXPECT_EQ(reader->ops->ExtractAll(reader.get(), U(out), kOnThisThread), 9) << what;
        for (const auto& [path, bytes] : files_) {
            std::string relative = Utf16ToUtf8(path).substr(1);
            for (char& c : relative) c = c == '\\' ? '/' : c;
            EXPECT_EQ(ReadFile(out / relative), bytes) << what << " " << relative;
        }
    }
    EXPECT_TRUE(Boxes().empty());
}

// A level the compressor refuses fails every file: one message per whole file and one per
// file in parts (its later parts, compressed side by side already, are dropped), in
// build-list order and the same for any number of jobs; nothing is stored.
TEST_F(PackParallelBuild, FailuresAreReportedInBuildListOrderWhateverTheJobs) {
    struct Row {
        Compressor compressor;
        std::int32_t level;
    };
    for (const Row row : {Row{Compressor::Zlib, 10}, Row{Compressor::Libdeflate, 13}}) {
        std::vector<std::u16string> texts[2];
        for (int pass = 0; pass < 2; ++pass) {
            const std::size_t before = Boxes().size();
            const std::string pack = Build(row.compressor, row.level, pass == 0 ? 1 : 8, "f.pack");
            EXPECT_EQ(pack.size(), static_cast<std::size_t>(kEmptyPackLength));
            const auto boxes = Boxes();
            for (std::size_t i = before; i < boxes.size(); ++i)
                texts[pass].push_back(boxes[i].text);
        }
        EXPECT_EQ(texts[0], texts[1]);
        std::size_t whole = 0;
        std::size_t inParts = 0;
        for (const std::u16string& text : texts[0]) {
            whole += text.rfind(kMsgCompressWholeFile, 0) == 0 ? 1 : 0;
            inParts += text.rfind(kMsgCompressPart, 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(whole, 5u);
        EXPECT_EQ(inParts, 2u);  // exact.bin and big.txt, once each
        EXPECT_EQ(texts[0].size(), 7u);
    }
}

// Records above 4 MiB are compressed in pieces by zlib's deflate with either compressor:
// their streams are exactly compress2's, for any number of jobs.
TEST_F(PackParallelBuild, LongRecordsAreZlibsStreamsMadeInPieces) {
    site_ = Dir() / "long";
    files_.clear();
    const std::string just = WordBytes(4 * kMiB + 1, 11);
    const std::string parted = WordBytes(5 * kMiB + 7000, 12);  // parts of 5 MiB and 7000 B
    WriteFile(site_ / "just.txt", just);
    WriteFile(site_ / "parted.txt", parted);
    files_[u"\\long\\just.txt"] = just;
    files_[u"\\long\\parted.txt"] = parted;
    for (const std::int32_t level : {9, -1}) {
        std::map<std::string, std::string> zlib;  // compress2's stream of each record's data
        for (const Compressor compressor : {Compressor::Zlib, Compressor::Libdeflate}) {
            const std::string what =
                CompressorVersion(compressor) + " level " + std::to_string(level);
            const std::string one = Build(compressor, level, 1, "one.pack", 5);
            EXPECT_EQ(Build(compressor, level, 4, "four.pack", 5), one) << what;
            const RawPack raw = RawPack::Parse(one);
            ASSERT_EQ(raw.records.size(), 3u) << what;
            for (const RawRecord& record : raw.records) {
                const std::string data = DataOf(record, 5 * kMiB);
                EXPECT_EQ(Utf16ToUtf8(record.crc), Crc32Text(data)) << what;
                if (data.size() > 4 * kMiB || compressor == Compressor::Zlib) {
                    auto [reference, added] = zlib.try_emplace(Crc32Text(data));
                    if (added)
                        reference->second = ZlibCompress(data, level);
                    EXPECT_EQ(record.stream, reference->second) << what;
                } else {
                    EXPECT_EQ(ZlibUncompress(record.stream, data.size()), data) << what;
                }
            }
        }
    }
}

}  // namespace
}  // namespace fernhollow::test
