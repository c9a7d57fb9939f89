// The parsed index of a pack image, shared by every object of the process that catches
// an image with the same index.
//
// The program catches its one linked-in image afresh for every request. The image does
// not change while the program runs, so the records and the key map that the first whole
// read produced are kept, immutable, and later reads of an image with the same header and
// the same index bytes copy them instead of inflating and keying the index again. What
// such a read yields is exactly what the full read would have yielded: the records and
// keys are a function of those bytes alone, and every check that could fail on them
// passed when they were first read. Nothing is shared for pack files, which may change.
//
// One index is kept per process: the first one published. It is released at exit.
// Any thread may find or publish; a found index is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/pack_archive.h"

namespace fernhollow {

struct SharedIndex {
    PackHeader header{};
    std::vector<std::uint8_t> indexStream;  // the compressed index, to recognise the image
    std::vector<PackEntry> records;         // as read: every mark 0
    EntryMap keys;                          // every key and its first record; no data
    std::uint64_t totalBytes = 0;           // sum of unpackedSize over the records
};

// The published index; null before the first publication.
const SharedIndex* PublishedSharedIndex();

// The shared index for an image whose header is `header` and whose index stream is the
// header.indexSize bytes at `indexStream`; null when the published one is another's (or
// none is published yet).
const SharedIndex* FindSharedIndex(const PackHeader& header, const std::uint8_t* indexStream);

// Publishes the index an object has just read whole from an image: a copy of its records
// and keys, with the image's header and index stream. Does nothing when an index is
// published already or memory is short.
void PublishSharedIndex(const PackHeader& header, const std::uint8_t* indexStream,
                        const std::vector<PackEntry>& records, const EntryMap& keys,
                        std::uint64_t totalBytes);

}  // namespace fernhollow
