// The parsed index of a lasting pack image, shared by every object of the process that
// catches that image.
//
// The program catches its one linked-in image afresh for every request. A caller that
// keeps an image valid and unchanged for a while declares it lasting (ShareImageIndex);
// the first CatchPack of exactly that image (address and size) that reads its index whole
// publishes the records and keys, and every later CatchPack of it refers to them instead
// of inflating and keying the index again, at a cost that does not grow with the number
// of entries. What such a read yields is exactly what the full read yields: the records
// and keys are a function of the image's bytes alone, and every check that could fail on
// them passed when they were first read. Objects keep their marks (a change copies the
// shared records first) and their cached entries apart. Nothing is shared for pack files,
// which may change, nor for images that are not declared.
//
// Any thread may declare, withdraw, find or publish; a published index is only read, and
// lives as long as the last object that refers to it.
#pragma once

#include <cstdint>
#include <memory>

#include "pack_layout.h"

namespace fernhollow {

struct SharedIndex {
    PackHeader header{};
    std::shared_ptr<const EntryList::Block> records;  // as read: no record marked
    std::shared_ptr<const EntryMap::KeyTable> keys;   // every key and its first record
    std::uint64_t totalBytes = 0;                     // sum of unpackedSize over the records
};

// ShareImageIndex and StopSharingImageIndex, for callers: pack_archive.h.

// The index published for a lasting image with this header; null when the image is not
// declared, nothing is published for it yet, or the header differs.
std::shared_ptr<const SharedIndex> FindSharedIndex(const std::uint8_t* image, std::int32_t size,
                                                   const PackHeader& header);

// Whether the image is declared lasting and has no index published yet.
bool AwaitsSharedIndex(const std::uint8_t* image, std::int32_t size);

// Publishes the index an object has just read whole from a lasting image; does nothing
// when the image is not declared or has an index published already.
void PublishSharedIndex(const std::uint8_t* image, std::int32_t size,
                        std::shared_ptr<const SharedIndex> index);

}  // namespace fernhollow
