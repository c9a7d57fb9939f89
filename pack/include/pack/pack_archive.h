// The pack object: one pack's index, entry cache, build list and background runs.
//
// A PackArchive is created by NewPackArchive, driven only through its table of 28
// operations (called as pack->ops->OpenEntry(pack, path)) and released by FreePack.
// Strings are UTF-16. Entry paths in a pack are backslash paths; on Linux a caller's
// folder or destination may use '/' or '\', and lookups accept either (entry_key.h).
//
// Threads: one thread drives an object at a time; the object has no lock. Operations
// with a `threaded` argument run their work on a new thread when it is non-zero. There
// are three background slots: the work slot (AddFolder, OpenPack, CatchPack), the build
// slot (CreatePack, CreatePackSelected) and the extract slot (slots 5-9 and the on-demand
// extraction of OpenEntry). An operation whose slot is still running returns 0 at once
// and changes nothing. While a background run goes, its caller only calls the handle
// operations (slots 15-17), the accessors (slots 19-26) and ResetPack; the accessors are
// safe to poll then and never return half of a 64-bit update.
//
// Errors go to the library's reporter: a fatal one shows a box, releases the object and
// ends the process (platform/shutdown.h); a continuable one asks Yes/No unless the object
// is quiet. Nothing else is thrown by the library itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_format.h"
#include "pack/stream_compressor.h"

namespace fernhollow {

struct PackArchive;

// Told of each file added to the build list, and of each new path read from an index.
// Runs on the thread that does the work.
using ItemCallback = void (*)(std::int32_t index, const std::u16string& path);

// Told after every record built or extracted; a call with percent 0 after the last
// record marks the normal end of a build or an extraction.
using ProgressCallback = void (*)(float percent, std::uint64_t position);

// Names for the flag arguments of NewPackArchive and the operations, for call sites.
// quiet (NewPackArchive): continuable errors pass without a box, or ask Yes/No.
inline constexpr std::int32_t kQuietErrors = 1;
inline constexpr std::int32_t kAskOnErrors = 0;
// threaded: run on the caller's thread and return the result, or start the work on a new
// thread in the operation's background slot.
inline constexpr std::int32_t kOnThisThread = 0;
inline constexpr std::int32_t kInBackground = 1;
// recursive (AddFolder): subfolders are scanned only for exactly 1.
inline constexpr std::int32_t kRecursive = 1;
inline constexpr std::int32_t kThisFolderOnly = 0;
// allEntries and toMemory (Extract).
inline constexpr std::int32_t kAllEntries = 1;
inline constexpr std::int32_t kMarkedEntries = 0;
inline constexpr std::int32_t kToMemory = 1;
inline constexpr std::int32_t kToDisk = 0;

// What OpenEntry hands out: a private copy of an entry's bytes, owned by the caller
// until CloseEntry.
struct EntryHandle {
    std::int32_t index = 0;  // first record of the entry's key in the index
    std::int32_t size = 0;   // byte size of data
    std::uint8_t* data = nullptr;
};

// The table of operations, in slot order. Every operation takes the object first; it is
// never null. Strings are passed by reference and copied where kept. "Background" below
// names the slot an operation runs in when threaded; a threaded run's result is not kept
// (the callbacks and accessors tell its progress). Errors go to the reporter (see above).
struct PackArchiveOps {
    // 0. Adds every file of `folder` whose name matches `patterns` ("*.*" for all;
    // elements "*.ext" or plain names joined by '|', any letter case) to the build list,
    // each stored with compression `level` (0-9, -1 zlib's default; with libdeflate in
    // BuildSettings 0-12, -1 meaning 6). Subfolders are scanned only when `recursive` is 1.
    // Result: the build-list size (threaded 0), 1 when started
    // in the work slot, 0 when the work slot is running. Background: work slot.
    std::int32_t (*AddFolder)(PackArchive*, const std::u16string& folder,
                              const std::u16string& patterns, std::int32_t level,
                              std::int32_t recursive, std::int32_t threaded);
    // 1. Writes the pack file `packName` (replacing it) from every build-list file, with a
    // buffer size of `memoryMB` MiB (stepping down by 100, then 10 MiB when two buffers of
    // that much cannot be had). Every readable file is stored, empty ones included; a file of
    // at least the buffer size is stored in parts. The records are compressed by
    // BuildSettings' jobs side by side, each with buffers of its own record's size; those in
    // flight hold at most jobs x the buffer size of data (one record at least). Result (threaded
    // 0): the pack's byte length, which is 16 for a pack that stores nothing; also 16, with no file
    // left behind, when the list is empty or the file cannot be created or fully written. 1 when
    // started in the build slot; 0 when the build slot is running. The build list and its marks
    // stay. Background: build slot; the end is the progress call with percent 0.
    std::int64_t (*CreatePack)(PackArchive*, const std::u16string& packName, std::int32_t threaded,
                               std::int32_t memoryMB);
    // 2. CreatePack for the files marked by SelectFile only; same results.
    std::int64_t (*CreatePackSelected)(PackArchive*, const std::u16string& packName,
                                       std::int32_t threaded, std::int32_t memoryMB);
    // 3. Reads the index of the pack file `fileName`, replacing any loaded index. Result:
    // the number of records now loaded (threaded 0); 0 when started in the work slot, when
    // the work slot is running, or for an empty name (nothing changes). A file that cannot
    // be opened leaves the loaded index as it was. Background: work slot.
    std::int32_t (*OpenPack)(PackArchive*, const std::u16string& fileName, std::int32_t threaded);
    // 4. Reads the index of a pack image of `size` bytes at `image`. The image stays the
    // caller's: it must stay valid and unchanged for the object's life; nothing past `size`
    // is read. A null image or a size of 0 or less returns 0 and changes nothing.
    // Results otherwise as OpenPack. Background: work slot.
    std::int32_t (*CatchPack)(PackArchive*, const std::uint8_t* image, std::int32_t size,
                              std::int32_t threaded);
    // 5. Extracts every record (allEntries non-zero) or the marked ones, to files below
    // `destination` (toMemory 0) or into the entry cache. Result: records written
    // (threaded 0; a file in three parts counts 3), 0 on an early end (CRC mismatch) or an
    // empty index; 1 when started in the extract slot; 0 when it is running.
    // Background: extract slot.
    std::int32_t (*Extract)(PackArchive*, const std::u16string& destination, std::int32_t threaded,
                            std::int32_t allEntries, std::int32_t toMemory);
    // 6. Extract(destination, threaded, 1, 0): every record to disk.
    std::int32_t (*ExtractAll)(PackArchive*, const std::u16string& destination,
                               std::int32_t threaded);
    // 7. Extract(destination, threaded, 0, 0): the marked records to disk.
    std::int32_t (*ExtractSelected)(PackArchive*, const std::u16string& destination,
                                    std::int32_t threaded);
    // 8. Extract(empty, threaded, 1, 1): every record into the entry cache.
    std::int32_t (*ExtractAllToMemory)(PackArchive*, std::int32_t threaded);
    // 9. Extract(empty, threaded, 0, 1): the marked records into the entry cache.
    std::int32_t (*ExtractSelectedToMemory)(PackArchive*, std::int32_t threaded);
    // 10. Marks the first record of the path's key and the records right after it that
    // carry exactly the same path. Result: 1, or 0 for an empty path or an unknown key.
    std::int32_t (*SelectEntry)(PackArchive*, const std::u16string& path);
    // 11. Marks the record at the 0-based index and the following records of its path.
    // Result: 1, or 0 for an index out of range.
    std::int32_t (*SelectEntryAt)(PackArchive*, std::int32_t index);
    // 12. Marks the build-list file at the 0-based position (out of range: no change).
    // Always 0. Marks are never cleared but by ResetPack.
    std::int32_t (*SelectFile)(PackArchive*, std::int32_t position);
    // 13. The whole entry of the path's key (all parts joined) in a new handle, extracting
    // it into the cache on first use (on the caller's thread; records marked earlier are
    // extracted with it). Null when the key is unknown, when the entry's extraction gave
    // no data, or while the extract slot is running. The caller frees the handle with
    // CloseEntry; a handle may have size 0 (an empty file).
    EntryHandle* (*OpenEntry)(PackArchive*, const std::u16string& path);
    // 14. OpenEntry for the path of the record at the 0-based index; null out of range.
    EntryHandle* (*OpenEntryAt)(PackArchive*, std::int32_t index);
    // 15. The handle's bytes (owned by the handle); null for a null handle.
    // May be called during background runs.
    std::uint8_t* (*EntryHandleData)(PackArchive*, const EntryHandle* handle);
    // 16. The handle's byte size; 0 for a null handle. May be called during background runs.
    std::int32_t (*EntryHandleSize)(PackArchive*, const EntryHandle* handle);
    // 17. Frees the handle and its bytes; 1, or 0 for a null handle. The cache is untouched.
    // May be called during background runs.
    std::int32_t (*CloseEntry)(PackArchive*, EntryHandle* handle);
    // 18. Stops every background run (work, build, extract, in that order; each ends
    // between two records or files and is waited for), frees the work buffers, closes the
    // pack file being written, empties the build list, the index and the cache, and clears
    // the position values and requests. Keeps totalBytes, the patterns, the buffer size,
    // the image address, quiet and the callbacks. Always 0. May be called during background
    // runs (not from a callback).
    std::int32_t (*ResetPack)(PackArchive*);
    // 19. totalBytes x (100 / totalBytes at the start of the last build), rounded half to
    // even: the build's percentage. 0 before any build. Accessor: may be polled.
    std::int32_t (*ProgressPercent)(PackArchive*);
    // 20. packOffset as size text: "0bytes" ... "1023bytes", "1 kb", "1.76 mb",
    // "4.6566 gb", "1.000000 tb", " pb", " eb". Accessor: may be polled.
    std::u16string (*PackOffsetText)(PackArchive*);
    // 21. Build-list position of the file last added while an item callback was set.
    // Accessor: may be polled.
    std::int32_t (*LastFileIndex)(PackArchive*);
    // 22. Source path of that file (empty before). Accessor: may be polled.
    std::u16string (*LastFileName)(PackArchive*);
    // 23. Number of files in the build list. Accessor: may be polled.
    std::int32_t (*FileCount)(PackArchive*);
    // 24. Building: bytes written so far; extracting (with a progress callback): end
    // offset of the record last processed. Accessor: may be polled.
    std::uint64_t (*PackOffset)(PackArchive*);
    // 25. After AddFolder: source bytes added; during a build: bytes stored; after an
    // open: sum of unpackedSize over the index. Accessor: may be polled.
    std::uint64_t (*TotalBytes)(PackArchive*);
    // 26. Records written by the extraction under way or last finished. Accessor: may be
    // polled.
    std::int32_t (*ExtractedCount)(PackArchive*);
    // 27. Releases everything the object owns and the object itself; always 0. Waits for a
    // background run that still goes (callers must not rely on that: end runs with
    // ResetPack first). The object must not be used again.
    std::int32_t (*FreePack)(PackArchive*);
};

// One record of the index as the library keeps it: the fields of its 1072-byte PackEntry,
// with the path in text the index holds apart (at most 512 units, then a zero unit), so a
// record takes 56 bytes and its path's length.
struct IndexRecord {
    std::uint64_t startOffset;
    std::uint64_t endOffset;
    std::uint64_t unpackedSize;
    std::uint32_t partNumber;
    std::uint32_t selected;  // a reader's extraction mark (as read from the pack at first)
    char16_t crc[kPackCrcUnits];
    const char16_t* path;  // zero-terminated; valid as long as the index holding the record
};

// Frees blocks that came from std::malloc / std::realloc.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using PackBytes = std::unique_ptr<std::uint8_t, FreeDeleter>;

// One file of the build list (in memory only; a path of its own length rather than the
// fixed 512 units, since a build list of thousands of files would otherwise take a KiB each).
struct SourceFile {
    std::u16string path;        // full source path, cut at 512 units
    std::int32_t prefixLength;  // leading units of path cut off to form the entry path
    std::int32_t selected;      // 1 once SelectFile marked it
    std::int32_t level;         // zlib level given to AddFolder
};

// How builds compress; a new object uses zlib, one job and keeps no streams. Set before a
// build, not while one runs.
struct BuildSettings {
    Compressor compressor = Compressor::Zlib;
    // Files (and the parts of a file) compressed side by side, each job with work buffers of
    // its own; 1 to 256 (others are taken as the nearer end). The pack is the same for any
    // number.
    std::int32_t jobs = 1;
    // A folder that keeps each compressed stream for the next build (stream_cache.h); empty:
    // none.
    std::u16string streamCache;
};

// The object, as callers see it: its reference to the table of operations, first, and
// nothing else (the rest of its layout is the library's own). Create with NewPackArchive,
// use through `ops`, release with FreePack.
struct PackArchive {
    const PackArchiveOps* ops = nullptr;
};

// Creates an object (no callbacks when null; quiet non-zero silences continuable errors).
// Returns null when memory is short. Release with pack->ops->FreePack(pack).
PackArchive* NewPackArchive(ItemCallback itemCallback, ProgressCallback progressCallback,
                            std::int32_t quiet);

// Read-only views of the object and the two changes a pack tool makes besides the
// operations. None may be called while a background run goes.

// The index as it stands, record by record in index order (empty before an open or a
// build); valid until the next operation that changes the index.
std::span<const IndexRecord> IndexRecords(const PackArchive* pack);

// The index's paths, one per path in the order of its key table: the record each names
// (a file stored in parts: its first part). Valid as IndexRecords.
std::vector<std::int32_t> IndexPathRecords(const PackArchive* pack);

// The record the index names for `path` (matched as OpenEntry matches), or -1.
std::int32_t FindIndexPath(const PackArchive* pack, std::u16string_view path);

// The build list, file by file in the order added; valid until the next change to it.
std::span<const SourceFile> BuildFiles(const PackArchive* pack);

// Takes the files for which `leaveOut` is true off the build list, keeping the others in
// their order.
void RemoveBuildFiles(PackArchive* pack, const std::function<bool(const SourceFile&)>& leaveOut);

// How the next builds compress.
void SetBuildSettings(PackArchive* pack, const BuildSettings& settings);

// A lasting image (shared_index.h in the library): every object that catches it refers to
// one parsed index. Declares the `size` bytes at `image` lasting: the caller keeps them
// valid and unchanged until it withdraws the declaration (as often as it declared them).
// Does nothing for a null image or a size of 0 or less, or when memory is short.
void ShareImageIndex(const std::uint8_t* image, std::int32_t size);
// Withdraws one declaration of the image; the last one forgets its index (objects that
// refer to it keep it).
void StopSharingImageIndex(const std::uint8_t* image, std::int32_t size);

// Every source that AddFolder scans and the builds of `pack` could not read, as a copy, in
// the order met, since the object was created or last reset (ResetPack empties the list):
//   - a folder that cannot be listed, or not to its end: its own path (the folder text as
//     the scan composed it, backslash separators, no trailing one); files of it that
//     were listed before the failure are in the build list, the others are not;
//   - an item of a listed folder whose kind cannot be had (no permission to look at it):
//     the folder's path, '\' and the item's name; it is not in the build list;
//   - a build-list file that a build cannot open: its source path as in the build list
//     (once per build-list record, so a file added twice is named twice); it is not in
//     the pack.
// A file or folder in this list is missing from the pack without any message of the
// reporter, so a caller that must not lose files (a pack tool) checks it after AddFolder
// and after CreatePack. Safe to call while a background scan or build runs.
std::vector<std::u16string> UnreadSources(PackArchive* pack);

}  // namespace fernhollow
