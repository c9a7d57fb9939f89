// The pack library's internal operations, shared by its source files and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "pack_layout.h"
#include "pack_messages.h"

namespace fernhollow {

// allFiles of a build request: CreatePack takes every build-list file, CreatePackSelected
// the marked ones.
inline constexpr std::int32_t kAllFiles = 1;
inline constexpr std::int32_t kMarkedFiles = 0;

// Reports an error of `pack`. fatal non-zero: an OK box, then the object is released as
// FreePack does and the process ends (platform EndProcess); never returns. Otherwise, on
// a quiet object: returns 0 at once; else a Yes/No box where No releases the object and
// ends the process, and Yes returns 0. Hold no lock of the object while calling it.
std::int32_t ReportError(PackObject* pack, const std::u16string& message, std::int32_t fatal);

// ReportError(pack, message, 1): the box, the object released, the process ended.
[[noreturn]] void ReportFatal(PackObject* pack, const std::u16string& message);

// ReportError(pack, message, 0): returns unless the user answered No (or the object is
// quiet, when it returns at once).
void ReportContinuable(PackObject* pack, const std::u16string& message);

// Releases everything `pack` owns and the object. stopRuns asks background runs to end
// first; every run other than the calling thread's own is waited for.
void ReleasePack(PackObject* pack, bool stopRuns);

// Reads the index named by openRequest (image or file) into entryList and entryMap and
// returns the number of records in entryList.
std::int32_t ReadIndex(PackObject* pack);

// Records [from, to) of entryList: those of one entry, which OpenEntry's extraction takes
// besides the marked ones without marking them.
struct RecordRun {
    std::size_t from = 0;
    std::size_t to = 0;
};

// Extracts the records extractRequest asks for, and those of `run`; the number of
// records written, or 0 on an early end (CRC mismatch) or an empty index.
std::int32_t ExtractEntries(PackObject* pack, RecordRun run = {});

// The extraction of OpenEntry: ExtractSelectedToMemory on the caller's thread, taking the
// records of `run` as if they were marked.
std::int32_t ExtractEntryToMemory(PackObject* pack, RecordRun run);

// The largest entry a reader can hand over whole: its size is a signed 32-bit count.
inline constexpr std::uint64_t kMaxEntryBytes = 0x7FFFFFFF;

// Adds a source that could not be read to unreadSources (UnreadSources).
void NoteUnreadSource(PackObject* pack, const std::u16string& path);

// The source path of a build-list file: its path up to the first zero unit.
inline std::u16string SourcePath(const SourceFile& file) {
    return file.path.substr(0, BoundedLength(file.path.data(), file.path.size()));
}

// The number of leading characters of a folder text that entry paths lose (the folder
// text is a backslash path).
std::int32_t FolderPrefixLength(const std::u16string& folder);

// The scan of AddFolder; returns the build-list size.
std::int32_t ScanFolder(PackObject* pack, std::u16string folder, std::int32_t prefixLength,
                        const std::u16string& patterns, std::int32_t level, std::int32_t recursive);

// The build of CreatePack / CreatePackSelected per buildRequest; the pack's length.
std::int64_t BuildPack(PackObject* pack);

// Whether an entry path may be written below a destination: it begins with a separator
// and has no ".." component (either separator counts).
bool EntryPathStaysInside(const std::u16string& path);

// True on the thread of a background run.
bool InBackgroundRun();
void MarkBackgroundRun();

// Starts `work` on a new thread in an idle slot (a finished earlier run is joined first).
// False when no thread could be started; the slot is then idle.
template <class Work>
bool StartInSlot(BackgroundSlot& slot, Work work) {
    if (slot.thread.joinable())
        slot.thread.join();
    slot.running.store(true);
    std::lock_guard<std::mutex> started(slot.starting);
    try {
        slot.thread = std::thread([&slot, work = std::move(work)]() mutable {
            MarkBackgroundRun();
            { std::lock_guard<std::mutex> inPlace(slot.starting); }
            work();
            slot.running.store(false);
        });
    } catch (const std::system_error&) {
        slot.running.store(false);
        return false;
    }
    return true;
}

// The operations of the table, by the source file that defines them.
namespace pack_ops {
// pack_scan.cpp
std::int32_t AddFolder(PackObject*, const std::u16string&, const std::u16string&, std::int32_t,
                       std::int32_t, std::int32_t);
std::int32_t FileCount(PackObject*);
// pack_build.cpp
std::int64_t CreatePack(PackObject*, const std::u16string&, std::int32_t, std::int32_t);
std::int64_t CreatePackSelected(PackObject*, const std::u16string&, std::int32_t, std::int32_t);
std::int32_t SelectFile(PackObject*, std::int32_t);
// pack_open.cpp
std::int32_t OpenPack(PackObject*, const std::u16string&, std::int32_t);
std::int32_t CatchPack(PackObject*, const std::uint8_t*, std::int32_t, std::int32_t);
std::int32_t SelectEntry(PackObject*, const std::u16string&);
std::int32_t SelectEntryAt(PackObject*, std::int32_t);
EntryHandle* OpenEntry(PackObject*, const std::u16string&);
EntryHandle* OpenEntryAt(PackObject*, std::int32_t);
// pack_extract.cpp
std::int32_t Extract(PackObject*, const std::u16string&, std::int32_t, std::int32_t, std::int32_t);
std::int32_t ExtractAll(PackObject*, const std::u16string&, std::int32_t);
std::int32_t ExtractSelected(PackObject*, const std::u16string&, std::int32_t);
std::int32_t ExtractAllToMemory(PackObject*, std::int32_t);
std::int32_t ExtractSelectedToMemory(PackObject*, std::int32_t);
}  // namespace pack_ops

}  // namespace fernhollow
