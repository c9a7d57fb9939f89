// The pack object: one pack's index, entry cache, build list and background runs.
//
// A PackArchive is created by NewPackArchive, driven only through its table of 28
// operations (called as pack->ops->OpenEntry(pack, path)) and released by FreePack.
// Strings are UTF-16; paths may use '\' or '/' (see entry_key.h for lookups).
//
// Threads: one thread drives an object at a time; the object has no lock. Operations
// with a `threaded` argument run their work on a new thread when it is non-zero. While a
// background run goes, its caller only calls the handle operations (slots 15-17), the
// accessors (slots 19-26) and ResetPack.
//
// STATUS: interface fixed; the record's fields and the operations are filled in by the
// pack library's implementation.
#pragma once

#include <cstdint>
#include <string>

namespace fernhollow {

struct PackArchive;

// Told of each file added to the build list, and of each new path read from an index.
// Runs on the thread that does the work.
using ItemCallback = void (*)(std::int32_t index, const std::u16string& path);

// Told after every record built or extracted; a call with percent 0 after the last
// record marks the normal end of a build or an extraction.
using ProgressCallback = void (*)(float percent, std::uint64_t position);

// What OpenEntry hands out: a private copy of an entry's bytes, owned by the caller
// until CloseEntry.
struct EntryHandle {
    std::int32_t index = 0;   // first record of the entry's key in the index
    std::int32_t size = 0;    // byte size of data
    std::uint8_t* data = nullptr;
};

// The table of operations, in slot order. Every operation takes the object first.
// (Each member's full contract is documented by the implementation.)
struct PackArchiveOps {
    // 0
    std::int32_t (*AddFolder)(PackArchive*, const std::u16string& folder,
                              const std::u16string& patterns, std::int32_t level,
                              std::int32_t recursive, std::int32_t threaded);
    // 1
    std::int64_t (*CreatePack)(PackArchive*, const std::u16string& packName,
                               std::int32_t threaded, std::int32_t memoryMB);
    // 2
    std::int64_t (*CreatePackSelected)(PackArchive*, const std::u16string& packName,
                                       std::int32_t threaded, std::int32_t memoryMB);
    // 3
    std::int32_t (*OpenPack)(PackArchive*, const std::u16string& fileName, std::int32_t threaded);
    // 4
    std::int32_t (*CatchPack)(PackArchive*, const std::uint8_t* image, std::int32_t size,
                              std::int32_t threaded);
    // 5
    std::int32_t (*Extract)(PackArchive*, const std::u16string& destination,
                            std::int32_t threaded, std::int32_t allEntries,
                            std::int32_t toMemory);
    // 6
    std::int32_t (*ExtractAll)(PackArchive*, const std::u16string& destination,
                               std::int32_t threaded);
    // 7
    std::int32_t (*ExtractSelected)(PackArchive*, const std::u16string& destination,
                                    std::int32_t threaded);
    // 8
    std::int32_t (*ExtractAllToMemory)(PackArchive*, std::int32_t threaded);
    // 9
    std::int32_t (*ExtractSelectedToMemory)(PackArchive*, std::int32_t threaded);
    // 10
    std::int32_t (*SelectEntry)(PackArchive*, const std::u16string& path);
    // 11
    std::int32_t (*SelectEntryAt)(PackArchive*, std::int32_t index);
    // 12
    std::int32_t (*SelectFile)(PackArchive*, std::int32_t position);
    // 13
    EntryHandle* (*OpenEntry)(PackArchive*, const std::u16string& path);
    // 14
    EntryHandle* (*OpenEntryAt)(PackArchive*, std::int32_t index);
    // 15
    std::uint8_t* (*EntryHandleData)(PackArchive*, const EntryHandle* handle);
    // 16
    std::int32_t (*EntryHandleSize)(PackArchive*, const EntryHandle* handle);
    // 17
    std::int32_t (*CloseEntry)(PackArchive*, EntryHandle* handle);
    // 18
    std::int32_t (*ResetPack)(PackArchive*);
    // 19
    std::int32_t (*ProgressPercent)(PackArchive*);
    // 20
    std::u16string (*PackOffsetText)(PackArchive*);
    // 21
    std::int32_t (*LastFileIndex)(PackArchive*);
    // 22
    std::u16string (*LastFileName)(PackArchive*);
    // 23
    std::int32_t (*FileCount)(PackArchive*);
    // 24
    std::uint64_t (*PackOffset)(PackArchive*);
    // 25
    std::uint64_t (*TotalBytes)(PackArchive*);
    // 26
    std::int32_t (*ExtractedCount)(PackArchive*);
    // 27
    std::int32_t (*FreePack)(PackArchive*);
};

// Creates an object (no callbacks when null; quiet non-zero silences continuable errors).
// Returns null when memory is short. Release with pack->ops->FreePack(pack).
PackArchive* NewPackArchive(ItemCallback itemCallback, ProgressCallback progressCallback,
                            std::int32_t quiet);

}  // namespace fernhollow
