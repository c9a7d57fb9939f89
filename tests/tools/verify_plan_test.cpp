// verify's chunk planning: runs of one path are never split, a chunk stops before it
// passes its budget, and stated sizes cannot overflow the sums.
#include "tools/verify_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/text.h"

namespace fernhollow::tools {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

PackEntry Record(std::u16string_view path, std::uint64_t size) {
    PackEntry entry{};
    std::copy(path.begin(), path.end(), entry.path);
    entry.unpackedSize = size;
    return entry;
}

// Whatever the input: the chunks cover the index in order without a gap, each begins
// with a run, and a run start is where the path changes.
void ExpectWellFormed(const std::vector<PackEntry>& entries,
                      const std::vector<VerifyChunk>& chunks) {
    std::size_t next = 0;
    for (const VerifyChunk& chunk : chunks) {
        EXPECT_EQ(chunk.begin, next);
        EXPECT_LT(chunk.begin, chunk.end);
        ASSERT_FALSE(chunk.runStarts.empty());
        EXPECT_EQ(chunk.runStarts.front(), chunk.begin);
        for (std::size_t k = chunk.begin; k < chunk.end; ++k) {
            const bool starts =
                k == 0 || PackEntryPath(entries[k]) != PackEntryPath(entries[k - 1]);
            const bool listed = std::find(chunk.runStarts.begin(), chunk.runStarts.end(), k) !=
                                chunk.runStarts.end();
            EXPECT_EQ(listed, starts) << "record " << k;
        }
        next = chunk.end;
    }
    EXPECT_EQ(next, entries.size());
}

TEST(VerifyPlan, ChunksOfWholeRunsWithinTheBudget) {
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::vector<PackEntry> entries;
        std::vector<VerifyChunk> chunks;
    } cases[] = {
        {"no records", {}, {}},
        {"small records share one chunk",
         {Record(u"\\a", kMiB), Record(u"\\b", kMiB), Record(u"\\c", 0)},
         {{0, 3, {0, 1, 2}}}},
        {"a record that would pass the 64 MiB budget starts the next chunk",
         {Record(u"\\a", 40 * kMiB), Record(u"\\b", 40 * kMiB), Record(u"\\c", 40 * kMiB)},
         {{0, 1, {0}}, {1, 2, {1}}, {2, 3, {2}}}},
        {"records that fill the budget exactly share a chunk",
         {Record(u"\\a", 32 * kMiB), Record(u"\\b", 32 * kMiB), Record(u"\\c", 1)},
         {{0, 2, {0, 1}}, {2, 3, {2}}}},
        {"the parts of one path stay together past the budget",
         {Record(u"\\big", 50 * kMiB), Record(u"\\big", 50 * kMiB), Record(u"\\b", kMiB)},
         {{0, 2, {0}}, {2, 3, {2}}}},
        {"a run that does not fit moves whole to the next chunk",
         {Record(u"\\a", 10 * kMiB), Record(u"\\big", 40 * kMiB), Record(u"\\big", 40 * kMiB)},
         {{0, 1, {0}}, {1, 3, {1}}}},
        {"one path at two places makes two runs",
         {Record(u"\\a", kMiB), Record(u"\\b", kMiB), Record(u"\\a", kMiB)},
         {{0, 3, {0, 1, 2}}}},
        {"paths compare exactly, letter case included",
         {Record(u"\\a", 40 * kMiB), Record(u"\\A", 40 * kMiB)},
         {{0, 1, {0}}, {1, 2, {1}}}},
        // Uncapped, huge + 1 would wrap to 0 and let the second record into the first chunk.
        {"stated sizes count at most 2 GiB, so a sum cannot wrap",
         {Record(u"\\a", huge), Record(u"\\b", 1)},
         {{0, 1, {0}}, {1, 2, {1}}}},
        {"three capped records of 6 GiB in all make a budget of 96 MiB",
         {Record(u"\\a", huge), Record(u"\\b", huge), Record(u"\\c", huge),
          Record(u"\\d", 48 * kMiB), Record(u"\\e", 48 * kMiB)},
         {{0, 1, {0}}, {1, 2, {1}}, {2, 3, {2}}, {3, 5, {3, 4}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<VerifyChunk> chunks = PlanVerifyChunks(c.entries);
        EXPECT_EQ(chunks, c.chunks);
        ExpectWellFormed(c.entries, chunks);
    }
}

// The budget grows with the pack: 512 records of 16 MiB (8 GiB) give a budget of
// 8 GiB / 64 = 128 MiB, so 64 chunks of 8 records.
TEST(VerifyPlan, TheBudgetIsOneSixtyFourthOfALargePack) {
    std::vector<PackEntry> entries;
    for (int i = 0; i < 512; ++i) {
        entries.push_back(Record(u"\\f" + U16(std::to_string(i)), 16 * kMiB));
    }
    const std::vector<VerifyChunk> chunks = PlanVerifyChunks(entries);
    ExpectWellFormed(entries, chunks);
    ASSERT_EQ(chunks.size(), 64u);
    for (const VerifyChunk& chunk : chunks) EXPECT_EQ(chunk.runStarts.size(), 8u);
}

}  // namespace
}  // namespace fernhollow::tools
