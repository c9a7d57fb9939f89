// How verify takes a pack's index in chunks. Verify checks records by extracting them into
// the pack object's entry cache, which keeps them until the index is read again; to bound
// the memory that takes, the index is checked chunk by chunk, the pack reopened for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/pack_format.h"

namespace fernhollow::tools {

// Records [begin, end) of the index, as runs of consecutive records with one path (what
// SelectEntryAt marks when given the run's first record).
struct VerifyChunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::size_t> runStarts;  // the first record of each run, in order

    bool operator==(const VerifyChunk&) const = default;
};

// A record's stated size counts at most this much, so a hostile size cannot overflow a sum
// (no record the library writes is larger: its work buffers stay below 2 GiB).
inline constexpr std::uint64_t kVerifyRecordCap = std::uint64_t{1} << 31;
// The least a chunk may hold; the budget grows to 1/64 of the total, so a pack is taken
// in at most about 128 chunks.
inline constexpr std::uint64_t kVerifyMinBudget = std::uint64_t{64} << 20;

// Splits entries into chunks of whole runs, in index order, each worth at most the budget
// (max(kVerifyMinBudget, total / 64) of capped stated sizes) unless it is a single run.
// No chunks for an empty index. A pure function of the records' paths and sizes.
std::vector<VerifyChunk> PlanVerifyChunks(const std::vector<PackEntry>& entries);

}  // namespace fernhollow::tools
