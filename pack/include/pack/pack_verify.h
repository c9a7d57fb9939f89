// Checking a loaded pack without extracting it: every record's stream read from the pack,
// inflated and its data compared with the record's CRC-32, several records side by side,
// each in a bounded amount of memory whatever its size.
#pragma once

#include <cstdint>

#include "pack/pack_archive.h"

namespace fernhollow {

// Checks every record of the loaded index (OpenPack or CatchPack) on `jobs` threads (1 to
// 256; 1: the caller's). A record whose data is at most kWholeCheckLimit bytes is inflated
// whole (libdeflate); a larger one through zlib's inflate in pieces, so a job holds at most
// about 2 x kWholeCheckLimit bytes. Problems go to the reporter in index order as an
// extraction reports them: "Extraction Error " + path for a stream outside the pack or one
// that does not inflate within the record's unpackedSize, "Extract Error CRC doesn't match "
// + path, the fatal "Failed to read data in pack" for a pack file that yields no byte of a
// stream; unlike an extraction the check goes on after a CRC mismatch. A record with no
// stream (endOffset not past startOffset) is passed over silently. Returns the number of
// records found good. Not while a background run of the object goes.
std::int32_t VerifyRecords(PackArchive* caller, std::int32_t jobs);

inline constexpr std::uint64_t kWholeCheckLimit = std::uint64_t{1} << 20;

}  // namespace fernhollow
