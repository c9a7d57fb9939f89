// Faults targeted: the piecewise check of large records judging a stream otherwise than the
// whole inflate of an extraction (a cut stream, a stream that needs more room than its
// record states, trailing bytes, damage), a CRC mismatch that ends the check, messages out
// of index order when records are checked side by side.
#include <functional>
#include <utility>

#include "pack/pack_verify.h"
#include "pack_test_support.h"

namespace fernhollow::test {
namespace {

class PackVerify : public PackTest {
  protected:
    // Checks the pack on `jobs` threads; the records found good and the texts reported.
    std::pair<std::int32_t, std::vector<std::u16string>> Verify(const std::string& bytes,
                                                                std::int32_t jobs) {
        const fs::path file = Dir() / "v.pack";
        WriteFile(file, bytes);
        PackPtr pack(nullptr, nullptr, kAskOnErrors);
        pack->ops->OpenPack(pack.get(), U(file), kOnThisThread);
        const std::size_t before = Boxes().size();
        const std::int32_t good = VerifyRecords(pack.get(), jobs);
        std::vector<std::u16string> texts;
        const auto boxes = Boxes();
        for (std::size_t i = before; i < boxes.size(); ++i) texts.push_back(boxes[i].text);
        return {good, texts};
    }
};

TEST_F(PackVerify, LargeAndSmallRecordsAreJudgedAlike) {
    struct Row {
        const char* what;
        std::function<void(RawRecord&)> damage;
        const std::u16string* message;  // null: the record is good
    };
    const std::u16string extraction = kMsgExtraction;
    const std::u16string crc = kMsgCrcMismatch;
    const Row rows[] = {
        {"intact", [](RawRecord&) {}, nullptr},
        {"more room stated than needed", [](RawRecord& r) { r.unpackedSize += 5000; }, nullptr},
        {"bytes after the stream's end", [](RawRecord& r) { r.stream += "trailing"; }, nullptr},
        {"one byte less room than the data", [](RawRecord& r) { --r.unpackedSize; }, &extraction},
        {"the stream cut short", [](RawRecord& r) { r.stream.resize(r.stream.size() - 3); },
         &extraction},
        {"the stream cut to its half", [](RawRecord& r) { r.stream.resize(r.stream.size() / 2); },
         &extraction},
        {"a byte of the stream changed",
         [](RawRecord& r) { r.stream[r.stream.size() / 3] ^= 0x10; }, &extraction},
        {"the wrong CRC", [](RawRecord& r) { r.crc[7] = r.crc[7] == u'0' ? u'1' : u'0'; }, &crc},
    };
    // 1.5 MiB goes through the piecewise inflate (several pieces), 100 KiB through the whole
    // one.
    for (const std::size_t size : {std::size_t{3} << 19, std::size_t{100} << 10}) {
        for (const Row& row : rows) {
            const std::string what = std::string(row.what) + ", " + std::to_string(size) + " B";
            RawPack raw;
            raw.Add(u"\\site\\first.txt", "first");
            raw.Add(u"\\site\\large.txt", WordBytes(size, 7));
            raw.Add(u"\\site\\last.txt", "last");
            row.damage(raw.records[1]);
            raw.Layout();
            const std::string bytes = raw.Bytes();
            for (const std::int32_t jobs : {1, 4}) {
                const auto [good, texts] = Verify(bytes, jobs);
                if (row.message == nullptr) {
                    EXPECT_EQ(good, 3) << what;
                    EXPECT_TRUE(texts.empty()) << what;
                } else {
                    EXPECT_EQ(good, 2) << what;
                    EXPECT_EQ(texts,
                              std::vector<std::u16string>{*row.message + u"\\site\\large.txt"})
                        << what;
                }
            }
            // An extraction into memory judges the record the same way.
            const fs::path file = Dir() / "v.pack";
            PackPtr pack(nullptr, nullptr, kQuietErrors);
            pack->ops->OpenPack(pack.get(), U(file), kOnThisThread);
            pack->ops->ExtractAllToMemory(pack.get(), kOnThisThread);
            // A CRC mismatch ends the extraction at the record; another fault skips it.
            const std::int32_t extracted = row.message == nullptr ? 3 : row.message == &crc ? 1 : 2;
            EXPECT_EQ(pack->ops->ExtractedCount(pack.get()), extracted) << what;
        }
    }
}

// Several bad records are all named, in index order, whatever the jobs.
TEST_F(PackVerify, EveryBadRecordNamedInIndexOrder) {
    RawPack raw;
    std::vector<std::u16string> expected;
    for (int i = 0; i < 40; ++i) {
        const std::u16string path = U("\\site\\f" + std::to_string(i) + ".txt");
        raw.Add(path, WordBytes(i % 3 == 0 ? (1u << 20) + 5 : 2000, static_cast<std::uint32_t>(i)));
        if (i % 7 == 2) {
            raw.records.back().crc[0] = raw.records.back().crc[0] == u'0' ? u'1' : u'0';
            expected.push_back(kMsgCrcMismatch + path);
        }
    }
    raw.Layout();
    for (const std::int32_t jobs : {1, 8}) {
        const auto [good, texts] = Verify(raw.Bytes(), jobs);
        EXPECT_EQ(good, 40 - static_cast<std::int32_t>(expected.size())) << jobs;
        EXPECT_EQ(texts, expected) << jobs;
    }
}

}  // namespace
}  // namespace fernhollow::test
