/*
 * Splits the index greedily: one pass sums the capped sizes to set the budget, a second adds whole
 * runs of same-path records to a chunk until the next would exceed it.
 */
#include "tools/verify_plan.h"

#include <algorithm>
#include <utility>

namespace fernhollow::tools {
namespace {

std::uint64_t StatedSize(const PackEntry& entry) {
    return std::min(entry.unpackedSize, kVerifyRecordCap);
}

}  // namespace

std::vector<VerifyChunk> PlanVerifyChunks(const std::vector<PackEntry>& entries) {
    const size_t count = entries.size();
    std::uint64_t total = 0;
    for (const PackEntry& e : entries) total += StatedSize(e);
    const std::uint64_t budget = std::max(kVerifyMinBudget, total / 64);
    std::vector<VerifyChunk> chunks;
    for (size_t k = 0; k < count;) {
        VerifyChunk chunk{k, k, {}};
        std::uint64_t used = 0;
        while (k < count) {
            size_t runEnd = k + 1;
            std::uint64_t runSize = StatedSize(entries[k]);
            while (runEnd < count && SamePackEntryPath(entries[k], entries[runEnd])) {
                runSize += StatedSize(entries[runEnd]);
                ++runEnd;
            }
            // A chunk's first run is taken whatever its size, so k always advances. With a 64 MiB
            // budget, runs of 40, 20 and 10 MiB give chunks of 60 and 10.
            if (k > chunk.begin && used + runSize > budget)
                break;
            chunk.runStarts.push_back(k);
            used += runSize;
            k = runEnd;
        }
        chunk.end = k;
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

}  // namespace fernhollow::tools
