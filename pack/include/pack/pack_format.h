// The on-disk form of a pack: a 16-byte header, one zlib stream per record in the data
// area, and a zlib-compressed index of 1072-byte records at the end. Every offset counts
// from the pack's first byte; all integers are little-endian, text is UTF-16LE.
//
// docs/pack-format.md describes the format in full: layout, invariants, limits, and how
// the library reads it. The structs below are the exact byte images of the header and of
// an index record, so the index is read and written by copying whole records (this
// requires a little-endian host, checked below).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/path_text.h"

namespace fernhollow {

static_assert(std::endian::native == std::endian::little,
              "pack records are copied byte for byte and need a little-endian host");

// Size of the header at offset 0 of every pack.
inline constexpr std::size_t kPackHeaderSize = 16;
// Size of one index record.
inline constexpr std::size_t kPackEntrySize = 1072;
// zlib level of the index stream (the records' levels are the builder's caller's).
inline constexpr int kPackIndexLevel = 9;
// UTF-16 units in a record's path field and crc field.
inline constexpr std::size_t kPackPathUnits = 512;
inline constexpr std::size_t kPackCrcUnits = 8;
// entryCount x 1072 is a signed 32-bit byte count, so an index holds at most this many.
inline constexpr std::uint32_t kMaxPackEntries = 2003249;

struct PackHeader {
    std::uint64_t indexOffset;  // offset of the index stream = end of the data area
    std::uint32_t entryCount;   // number of PackEntry records in the index
    std::uint32_t indexSize;    // byte length of the index stream (0: no index)
};

struct PackEntry {
    std::uint64_t startOffset;      // offset of the record's zlib stream
    std::uint64_t endOffset;        // one past the stream's last byte
    std::uint64_t unpackedSize;     // byte length the stream decompresses to
    std::uint32_t partNumber;       // 0: whole file; k >= 1: k-th part of a file stored in parts
    std::uint32_t selected;         // 0 in every pack; a reader's extraction mark in memory
    char16_t crc[kPackCrcUnits];    // CRC-32 as 8 lowercase hex digits, no terminator
    char16_t path[kPackPathUnits];  // entry path; zero-terminated when shorter than 512
};

static_assert(sizeof(PackHeader) == kPackHeaderSize);
static_assert(offsetof(PackHeader, indexOffset) == 0);
static_assert(offsetof(PackHeader, entryCount) == 8);
static_assert(offsetof(PackHeader, indexSize) == 12);

static_assert(sizeof(PackEntry) == kPackEntrySize);
static_assert(offsetof(PackEntry, startOffset) == 0);
static_assert(offsetof(PackEntry, endOffset) == 8);
static_assert(offsetof(PackEntry, unpackedSize) == 16);
static_assert(offsetof(PackEntry, partNumber) == 24);
static_assert(offsetof(PackEntry, selected) == 28);
static_assert(offsetof(PackEntry, crc) == 32);
static_assert(offsetof(PackEntry, path) == 48);
static_assert(sizeof(char16_t) == 2);

// The helpers below take a record read from the pack (PackEntry) or as the library keeps it
// (IndexRecord, pack_archive.h): both have `path` and `crc` as the pack holds them.

// The record's path: the units of `path` up to the first zero unit, at most 512.
template <class Record>
std::u16string PackEntryPath(const Record& entry) {
    return std::u16string(entry.path, BoundedLength(entry.path, kPackPathUnits));
}

// Whether two records carry exactly the same path (letter case included).
template <class Record>
bool SamePackEntryPath(const Record& a, const Record& b) {
    return SameBoundedText(a.path, b.path, kPackPathUnits);
}

// The record's CRC text: all 8 units of `crc` as stored.
template <class Record>
std::u16string PackEntryCrc(const Record& entry) {
    return std::u16string(entry.crc, kPackCrcUnits);
}

}  // namespace fernhollow
