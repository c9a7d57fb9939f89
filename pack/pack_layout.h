// The pack object's layout: what a PackArchive holds besides its table of operations.
// Internal to the pack library (scripts/check_layers.sh refuses it elsewhere); the
// library's tests reach it through pack/pack_test_access.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "copy_on_write.h"
#include "pack/pack_archive.h"
#include "platform/file_system.h"

namespace fernhollow {

// One element of the entry map: where the key's first record is, and its extracted bytes.
struct CachedEntry {
    std::int32_t index = 0;  // 0-based position in entryList of the key's first record
    std::int32_t size = 0;   // byte size of data
    PackBytes data;          // the whole extracted entry; null until extracted into memory
};

// The index in memory: a pack's records in index order, each an IndexRecord (its path in
// the block's text). Objects that catch one lasting image refer to one shared block
// of records (shared_index.h); an object copies the block first when it changes a record of
// it (a mark), while a build or another open replaces the block rather than copying it.
// Reading never copies.
class EntryList {
  public:
    using Records = std::vector<IndexRecord>;
    struct Block {
        Records records;
        std::shared_ptr<char16_t> paths;  // every record's path; copies share it
    };

    const Records& records() const {
        const Block* held = block_.get();
        return held != nullptr ? held->records : kNoRecords;
    }
    operator const Records&() const { return records(); }
    std::size_t size() const { return records().size(); }
    bool empty() const { return records().empty(); }
    const IndexRecord& operator[](std::size_t k) const { return records()[k]; }
    const IndexRecord& back() const { return records().back(); }
    const IndexRecord* data() const { return records().data(); }
    Records::const_iterator begin() const { return records().begin(); }
    Records::const_iterator end() const { return records().end(); }

    // Record k, to change (the list's own copy is made first when it is shared).
    IndexRecord& Edit(std::size_t k);
    void clear();
    // Takes `count` records, from their 1072-byte images in `images` (a block of
    // count x 1072 bytes, freed here), as the list's own. False when memory is short (the
    // list is then empty).
    bool AssignImages(PackBytes images, std::size_t count);
    // Takes `count` records as the list's own, from their 1072-byte images at `images`
    // (count x 1072 bytes, left as they are): 56 bytes a record, and the paths in one
    // block of their own size. True unless memory is short (the list is then empty).
    bool ReadImages(const std::uint8_t* images, std::size_t count);
    // The records' 1072-byte images, as a pack's index holds them (the path field zero past
    // the path), in a new block; null when memory is short.
    PackBytes Images() const;
    // The records as a block that other lists may refer to; later changes copy it first.
    std::shared_ptr<const Block> Share() { return block_.Share(); }
    // Refers to a shared block, which holds no marks.
    void Refer(std::shared_ptr<const Block> records);

    // [first, second): no record outside this span holds a mark (the `selected` field),
    // so a walk for marked records needs to look at no other.
    std::pair<std::size_t, std::size_t> MarkSpan() const { return {markFrom_, markTo_}; }
    // A walk has cleared every mark in [from, to).
    void MarksClearedIn(std::size_t from, std::size_t to);

  private:
    void CoverMark(std::size_t k);

    static const Records kNoRecords;
    CopyOnWrite<Block> block_;
    std::size_t markFrom_ = 0;
    std::size_t markTo_ = 0;
};

// The entry map: one element per distinct entry key (entry_key.h), found by the key: the
// key's first record and, once extracted into memory, its bytes. The keys (one character
// buffer and an open-addressing table, a few blocks however many keys) are shared like
// the records of EntryList; every object keeps the bytes it extracted apart, so objects
// over one shared index never see each other's cache. A pointer or reference to an
// element holds until the next call that adds a key (try_emplace, AddKey) or clear.
class EntryMap {
  public:
    struct KeyTable;  // the keys and their first records; entry_map.cpp

    // The element of `key`; null (find) or std::out_of_range (at) when there is none.
    // The const forms give the key's element without data when this object extracted
    // nothing for it; the others make this object's own element on first use.
    CachedEntry* find(std::u16string_view key);
    const CachedEntry* find(std::u16string_view key) const;
    CachedEntry& at(std::u16string_view key);
    const CachedEntry& at(std::u16string_view key) const;
    // This object's element of `key`, the key added (index 0, no data) when missing;
    // second: it was added.
    std::pair<CachedEntry*, bool> try_emplace(std::u16string_view key);
    // Adds `key` with its first record `index` when missing, without making an element
    // of this object's own; true when added.
    bool AddKey(std::u16string_view key, std::int32_t index);
    // The number of keys.
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The first record of the position-th key, in the order the keys were added.
    std::int32_t IndexAt(std::size_t position) const;
    // Removes every key and element, freeing the cached blocks.
    void clear();
    // Room for `count` keys without growing the table.
    void reserve(std::size_t count);
    // The keys as a block that other maps may refer to; a later key copies it first.
    std::shared_ptr<const KeyTable> ShareKeys();
    // Refers to a shared block of keys, with no cached data.
    void ReferKeys(std::shared_ptr<const KeyTable> keys);

  private:
    // The position of `key`'s element in the key table, or npos.
    std::size_t PositionOf(std::u16string_view key) const;
    CachedEntry& OwnElement(std::size_t position);

    CopyOnWrite<KeyTable> keys_;
    // This object's elements by key position: those it extracted into memory (or looked
    // up for a change), each with the key's index.
    std::unordered_map<std::size_t, CachedEntry> cached_;
};

// A background slot: the thread of its last run, and whether that run still goes.
struct BackgroundSlot {
    std::thread thread;
    std::atomic<bool> running{false};
    // Held while a run is being started: the run waits for it, so `thread` is in place
    // before the work can end the process and free the object from inside (a fatal error).
    std::mutex starting;
};

struct BuildRequest {
    std::u16string packName;
    std::int32_t allFiles = 0;  // 1: CreatePack, 0: CreatePackSelected
    std::int32_t memoryMB = 0;
};

struct ExtractRequest {
    std::u16string destination;
    std::int32_t allEntries = 0;
    std::int32_t toMemory = 0;
};

struct ScanRequest {
    std::u16string folder;
    std::u16string patterns;
    std::int32_t prefixLength = 0;
    std::int32_t recursive = 0;
    std::int32_t level = 0;
};

struct OpenRequest {
    std::u16string fileName;
    const std::uint8_t* image = nullptr;
    std::int32_t imageSize = 0;
};

// The object's layout behind the PackArchive that callers hold: the table of operations
// first (PackArchive), then everything else. NewPackArchive makes a PackObject, and every
// PackArchive* the library is given points into one.
struct PackObject final : PackArchive {
    PackBytes rawBuffer;             // build: uncompressed data, bufferSize bytes
    PackBytes packedBuffer;          // build: compressed data, CompressedBound(bufferSize)
    File packFile;                   // the pack file while a build writes it
    std::u16string packPath;         // pack file whose index was read last
    std::u16string patternText;      // patterns of the current scan without "*."
    std::int32_t patternsReady = 0;  // the current scan has parsed its patterns
    std::int32_t bufferSize = 0;     // byte size of rawBuffer
    std::atomic<std::uint64_t> packOffset{0};
    std::atomic<std::uint64_t> totalBytes{0};
    std::atomic<double> percentScale{0.0};  // 100 / totalBytes when the last build started
    std::atomic<std::int32_t> extractedCount{0};
    std::int32_t quiet = 0;  // continuable errors pass silently
    std::atomic<std::int32_t> lastFileIndex{0};
    std::u16string lastFileName;              // guarded by statusMutex
    const std::uint8_t* packImage = nullptr;  // image of the loaded index; null: packPath
    BackgroundSlot buildThread;
    BackgroundSlot workThread;
    BackgroundSlot extractThread;
    BuildRequest buildRequest;
    BuildSettings buildSettings;
    ExtractRequest extractRequest;
    ScanRequest scanRequest;
    OpenRequest openRequest;
    ItemCallback itemCallback = nullptr;
    ProgressCallback progressCallback = nullptr;
    std::vector<std::u16string> patternList;
    std::vector<SourceFile> buildList;  // appended under statusMutex
    // Sources that a scan or a build could not read (UnreadSources); under statusMutex.
    std::vector<std::u16string> unreadSources;
    EntryList entryList;
    EntryMap entryMap;

    // Byte size of packImage: no read from the image goes past it.
    std::int32_t packImageSize = 0;
    // Asks background runs to end between two records or files (ResetPack).
    std::atomic<bool> stopRequested{false};
    // Guards what the accessors read while a background scan writes it: lastFileName,
    // unreadSources and the size of buildList.
    mutable std::mutex statusMutex;
};

// The object behind a PackArchive the library was given.
inline PackObject* Object(PackArchive* pack) {
    return static_cast<PackObject*>(pack);
}
inline const PackObject* Object(const PackArchive* pack) {
    return static_cast<const PackObject*>(pack);
}

}  // namespace fernhollow
