// The pack object: constructor, operation table, error reporter, handle operations,
// accessors, ResetPack and FreePack.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "entry_key.h"
#include "pack_internal.h"
#include "platform/message_box.h"
#include "platform/shutdown.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

// Creates and deletes pack objects, routes calls made through the operation table to functions on
// PackObject, answers status queries and reports errors. NewPackArchive installs the table, and
// Entry turns the PackArchive pointer of a call back into the object behind it. Progress counters
// are atomics, while the last file name and the unread sources are copied under statusMutex, so a
// caller can poll them during a background run. FreePack and the errors that end the process both
// go through ReleasePack, which settles the background threads before it deletes the object.
thread_local bool tBackgroundRun = false;

// Ends (stopRuns) or waits for every run but the calling thread's own, which cannot be
// joined from inside: it is detached, and the process ends right after on that path.
void SettleRuns(PackObject* pack, bool stopRuns) {
    if (stopRuns)
        pack->stopRequested.store(true);
    // Destroying a std::thread that is still joinable terminates the process, so each slot has to
    // be joined or detached before the object is deleted.
    for (BackgroundSlot* slot : {&pack->workThread, &pack->buildThread, &pack->extractThread}) {
        if (!slot->thread.joinable())
            continue;
        if (slot->thread.get_id() == std::this_thread::get_id()) {
            slot->thread.detach();
        } else {
            slot->thread.join();
        }
    }
}

// The bytes stay owned by the handle: the pointer holds until CloseEntry frees them. A null handle
// gives null here and size 0 below.
std::uint8_t* EntryHandleData(PackObject*, const EntryHandle* handle) {
    return handle ? handle->data : nullptr;
}

std::int32_t EntryHandleSize(PackObject*, const EntryHandle* handle) {
    return handle ? handle->size : 0;
}

std::int32_t CloseEntry(PackObject*, EntryHandle* handle) {
    if (handle == nullptr)
        return 0;
    // The data block is released with free and the handle with delete, so whoever fills a handle
    // must allocate the two to match.
    std::free(handle->data);
    delete handle;
    return 1;
}

// Empties the object for reuse. Callbacks, the quiet flag and buildSettings are kept, so they need
// not be set again before the next build.
std::int32_t ResetPack(PackObject* pack) {
    pack->stopRequested.store(true);
    for (BackgroundSlot* slot : {&pack->workThread, &pack->buildThread, &pack->extractThread}) {
        // A run that calls this from its own thread is skipped, since a thread cannot join itself.
        if (slot->thread.joinable() && slot->thread.get_id() != std::this_thread::get_id()) {
            slot->thread.join();
        }
    }
    // Lowered only after the joins: earlier, a run could miss the request and go on; left raised,
    // it would stop the next run.
    pack->stopRequested.store(false);

    pack->rawBuffer.reset();
    pack->packedBuffer.reset();
    pack->packFile.Close();
    {
        // The runs joined above no longer write these, but another thread may be reading them
        // through LastFileName or UnreadSources.
        std::lock_guard<std::mutex> lock(pack->statusMutex);
        pack->buildList.clear();
        pack->lastFileName.clear();
        pack->unreadSources.clear();
    }
    pack->entryList.clear();
    pack->entryMap.clear();  // frees every cached block
    pack->packOffset.store(0);
    pack->lastFileIndex.store(0);
    pack->extractedCount.store(0);
    // totalBytes is not reset, yet a zero scale makes ProgressPercent give 0 until a new scale is
    // set.
    pack->percentScale.store(0.0);
    pack->packPath.clear();
    pack->scanRequest = ScanRequest{};
    pack->openRequest = OpenRequest{};
    pack->buildRequest = BuildRequest{};
    return 0;
}

// Multiplies the current totalBytes by the scale fixed at the start of the build. If that start
// saw 200 bytes, the scale is 0.5, and a current count of 50 gives 25.
std::int32_t ProgressPercent(PackObject* pack) {
    const double value = static_cast<double>(static_cast<std::int64_t>(pack->totalBytes.load())) *
                         pack->percentScale.load();
    // A product of 12.5 becomes 12, and 13.5 becomes 14.
    const double rounded = std::nearbyint(value);  // default rounding: halves to even
    // A scale computed from zero bytes is not finite, and zero times infinity is NaN; both cases
    // end here as 0.
    if (!std::isfinite(rounded))
        return 0;
    // Converting a double outside the 32-bit range to an integer is undefined, so both ends are
    // clamped before the cast.
    if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(rounded);
}

// Picks the largest unit that does not exceed the offset, each 1024 times the one before. 512
// gives "512bytes" without a blank, and 1572864 gives "1.50 mb".
std::u16string PackOffsetText(PackObject* pack) {
    const auto v = static_cast<std::int64_t>(pack->packOffset.load());
    constexpr std::int64_t kKb = 1024;
    constexpr std::int64_t kMb = kKb << 10;
    constexpr std::int64_t kGb = kMb << 10;
    constexpr std::int64_t kTb = kGb << 10;
    constexpr std::int64_t kPb = kTb << 10;
    constexpr std::int64_t kEb = kPb << 10;
    char text[64];
    if (v < kKb) {
        std::snprintf(text, sizeof text, "%" PRId64 "bytes", v);
    } else if (v < kMb) {
        // Integer division drops the remainder: 1536 gives "1 kb".
        std::snprintf(text, sizeof text, "%" PRId64 " kb", v / kKb);
    } else if (v < kGb) {
        // The quotient is narrowed to float before formatting, here and for gb, which can change
        // the last printed digit compared with formatting the double.
        const float mb = static_cast<float>(static_cast<double>(v) / static_cast<double>(kMb));
        std::snprintf(text, sizeof text, "%.2f mb", static_cast<double>(mb));
    } else if (v < kTb) {
        const float gb = static_cast<float>(static_cast<double>(v) / static_cast<double>(kGb));
        std::snprintf(text, sizeof text, "%.4f gb", static_cast<double>(gb));
    } else if (v < kPb) {
        std::snprintf(text, sizeof text, "%.6f tb",
                      static_cast<double>(v) / static_cast<double>(kTb));
    } else if (v < kEb) {
        std::snprintf(text, sizeof text, "%.6f pb",
                      static_cast<double>(v) / static_cast<double>(kPb));
    } else {
        std::snprintf(text, sizeof text, "%.6f eb",
                      static_cast<double>(v) / static_cast<double>(kEb));
    }
    return U16(text);
}

std::int32_t LastFileIndex(PackObject* pack) {
    return pack->lastFileIndex.load();
}

std::u16string LastFileName(PackObject* pack) {
    std::lock_guard<std::mutex> lock(pack->statusMutex);
    return pack->lastFileName;
}

std::uint64_t PackOffset(PackObject* pack) {
    return pack->packOffset.load();
}

std::uint64_t TotalBytes(PackObject* pack) {
    return pack->totalBytes.load();
}

std::int32_t ExtractedCount(PackObject* pack) {
    return pack->extractedCount.load();
}

// Lets background runs finish their work instead of asking them to stop, so the call can block for
// as long as they take. The pointer is invalid afterwards.
std::int32_t FreePack(PackObject* pack) {
    ReleasePack(pack, false);
    return 0;
}

// A table entry: the operation, given the PackArchive it was called through, which
// NewPackArchive made as a PackObject.
template <auto operation>
struct Entry;
// Deduces the result and argument types from the operation itself, so Call has the same signature
// except for its first parameter. Reference parameters stay references and are passed on without a
// copy.
template <typename Result, typename... Args, Result (*operation)(PackObject*, Args...)>
struct Entry<operation> {
    static Result Call(PackArchive* pack, Args... args) {
        return operation(Object(pack), std::forward<Args>(args)...);
    }
};

// Filled by position, so the order must match the members of PackArchiveOps. Neighbours with equal
// signatures, such as CreatePack and CreatePackSelected, would compile even if swapped.
constexpr PackArchiveOps kPackArchiveOps = {
    Entry<pack_ops::AddFolder>::Call,
    Entry<pack_ops::CreatePack>::Call,
    Entry<pack_ops::CreatePackSelected>::Call,
    Entry<pack_ops::OpenPack>::Call,
    Entry<pack_ops::CatchPack>::Call,
    Entry<pack_ops::Extract>::Call,
    Entry<pack_ops::ExtractAll>::Call,
    Entry<pack_ops::ExtractSelected>::Call,
    Entry<pack_ops::ExtractAllToMemory>::Call,
    Entry<pack_ops::ExtractSelectedToMemory>::Call,
    Entry<pack_ops::SelectEntry>::Call,
    Entry<pack_ops::SelectEntryAt>::Call,
    Entry<pack_ops::SelectFile>::Call,
    Entry<pack_ops::OpenEntry>::Call,
    Entry<pack_ops::OpenEntryAt>::Call,
    Entry<EntryHandleData>::Call,
    Entry<EntryHandleSize>::Call,
    Entry<CloseEntry>::Call,
    Entry<ResetPack>::Call,
    Entry<ProgressPercent>::Call,
    Entry<PackOffsetText>::Call,
    Entry<LastFileIndex>::Call,
    Entry<LastFileName>::Call,
    Entry<pack_ops::FileCount>::Call,
    Entry<PackOffset>::Call,
    Entry<TotalBytes>::Call,
    Entry<ExtractedCount>::Call,
    Entry<FreePack>::Call,
};

}  // namespace

bool InBackgroundRun() {
    return tBackgroundRun;
}
// Nothing lowers the flag again: StartInSlot sets it on a thread made for one run, and it
// disappears with that thread.
void MarkBackgroundRun() {
    tBackgroundRun = true;
}

PackArchive* NewPackArchive(ItemCallback itemCallback, ProgressCallback progressCallback,
                            std::int32_t quiet) {
    // A failed allocation of the object gives null rather than an exception.
    PackObject* pack = new (std::nothrow) PackObject;
    if (pack == nullptr)
        return nullptr;
    pack->ops = &kPackArchiveOps;
    pack->itemCallback = itemCallback;
    pack->progressCallback = progressCallback;
    pack->quiet = quiet;
    return pack;
}

std::vector<std::u16string> UnreadSources(PackArchive* pack) {
    PackObject* object = Object(pack);
    std::lock_guard<std::mutex> lock(object->statusMutex);
    // The copy is made while the lock is held, so a scan can append to the list as soon as this
    // returns.
    return object->unreadSources;
}

// A view, not a copy: changing the index, for example by ResetPack or another open, can leave it
// dangling.
std::span<const IndexRecord> IndexRecords(const PackArchive* pack) {
    const EntryList& records = Object(pack)->entryList;
    return {records.data(), records.size()};
}

// Gives one record per distinct key, in the order the keys were added. Records 0, 1 and 2 with
// keys a, b, a give 0 and 1.
std::vector<std::int32_t> IndexPathRecords(const PackArchive* pack) {
    const EntryMap& map = Object(pack)->entryMap;
    std::vector<std::int32_t> records;
    records.reserve(map.size());
    for (std::size_t position = 0; position < map.size(); ++position)
        records.push_back(map.IndexAt(position));
    return records;
}

std::int32_t FindIndexPath(const PackArchive* pack, std::u16string_view path) {
    // The const find leaves the map unchanged, where the other form would create an element of
    // this object's own.
    const CachedEntry* element = std::as_const(Object(pack)->entryMap).find(EntryKey(path));
    return element == nullptr ? -1 : element->index;
}

// The span refers to the build list itself and must not be used after files are added or removed.
std::span<const SourceFile> BuildFiles(const PackArchive* pack) {
    return Object(pack)->buildList;
}

void RemoveBuildFiles(PackArchive* pack, const std::function<bool(const SourceFile&)>& leaveOut) {
    // The remaining files keep their order, but those after a removed one move to lower positions.
    std::erase_if(Object(pack)->buildList, leaveOut);
}

void SetBuildSettings(PackArchive* pack, const BuildSettings& settings) {
    Object(pack)->buildSettings = settings;
}

void NoteUnreadSource(PackObject* pack, const std::u16string& path) {
    std::lock_guard<std::mutex> lock(pack->statusMutex);
    pack->unreadSources.push_back(path);
}

void ReleasePack(PackObject* pack, bool stopRuns) {
    // ReportError may be called without an object, and then there is nothing to release.
    if (pack == nullptr)
        return;
    SettleRuns(pack, stopRuns);
    // The members free the work buffers, close the pack file and free every cached block.
    delete pack;
}

// The object is released only after the box is answered, and quiet silences continuable errors
// only. ReleasePack joins other runs, so a caller holding a lock that such a run needs would wait
// forever.
std::int32_t ReportError(PackObject* pack, const std::u16string& message, std::int32_t fatal) {
    if (fatal != 0) {
        ShowMessageBox(kFatalTitle, message, MessageBoxButtons::Ok);
        ReleasePack(pack, true);
        EndProcess();
    }
    // With no object there is no quiet flag to consult, so the box is shown.
    if (pack != nullptr && pack->quiet != 0)
        return 0;
    if (ShowMessageBox(kContinueTitle, message, MessageBoxButtons::YesNo) == MessageBoxAnswer::No) {
        ReleasePack(pack, true);
        EndProcess();
    }
    return 0;
}

void ReportFatal(PackObject* pack, const std::u16string& message) {
    ReportError(pack, message, 1);
    EndProcess();  // not reached: ReportError ends the process for a fatal error
}

void ReportContinuable(PackObject* pack, const std::u16string& message) {
    ReportError(pack, message, 0);
}

}  // namespace fernhollow
