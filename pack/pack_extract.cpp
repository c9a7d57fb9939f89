// Extraction: records of the loaded index back into files below a destination or into
// the entry cache, checked against their CRC-32 and joined from their parts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "pack/entry_key.h"
#include "pack/pack_internal.h"
#include "pack/pack_source.h"
#include "pack/zlib_stream.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

enum class RecordOutcome { Next, EndEarly, Store };

// Puts one decompressed record into the cache: part 0 or 1 starts the key's block, a later
// part is appended to it. `data` holds m bytes in a block of at least m bytes.
void CacheRecord(PackArchive* pack, std::size_t k, const PackEntry& entry,
                 const std::u16string& path, PackBytes data, std::size_t m) {
    auto [element, added] = pack->entryMap.try_emplace(EntryKey(path));
    CachedEntry& cached = *element;
    if (added)
        cached.index = static_cast<std::int32_t>(k);  // an index not read by ReadIndex
    if (entry.partNumber > 1) {
        const auto had = static_cast<std::size_t>(cached.size);
        if (m > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - had)
            return;
        auto* grown = static_cast<std::uint8_t*>(
            std::realloc(cached.data.get(), std::max<std::size_t>(had + m, 1)));
        if (grown == nullptr)
            return;  // the part is dropped; the block keeps what it had
        (void)cached.data.release();
        cached.data.reset(grown);
        if (m != 0)
            std::memcpy(grown + had, data.get(), m);
        cached.size = static_cast<std::int32_t>(had + m);
    } else {
        // The decompression block becomes the cache block, trimmed to the data's length.
        if (auto* trimmed =
                static_cast<std::uint8_t*>(std::realloc(data.get(), std::max<std::size_t>(m, 1)))) {
            (void)data.release();
            data.reset(trimmed);
        }
        cached.data = std::move(data);
        cached.size = static_cast<std::int32_t>(m);
    }
    pack->extractedCount.fetch_add(1);
}

// The record's data, inflated and checked against its CRC text into *data (m bytes).
// Next: the record is skipped (*reported says whether that was reported); EndEarly: a CRC
// mismatch ends the extraction; Store: *data holds the record's bytes.
RecordOutcome ReadRecordData(PackArchive* pack, const PackEntry& entry, const PackSource& source,
                             const std::u16string& path, PackBytes* data, std::size_t* m,
                             bool* reported) {
    *reported = true;
    // Both lengths are signed 32-bit values; a record never holds 2 GiB or more.
    const auto n = static_cast<std::int32_t>(entry.endOffset - entry.startOffset);
    const auto u = static_cast<std::int32_t>(entry.unpackedSize);
    if (n <= 0 || u < 0) {
        *reported = false;
        return RecordOutcome::Next;  // u 0 is an empty file: restored
    }
    if (pack->extractRequest.toMemory == 0 && !EntryPathStaysInside(path)) {
        ReportContinuable(pack, kMsgExtraction + path);
        return RecordOutcome::Next;
    }
    const auto streamSize = static_cast<std::size_t>(n);
    if (!source.Holds(entry.startOffset, streamSize)) {
        ReportContinuable(pack, kMsgExtraction + path);
        return RecordOutcome::Next;
    }
    // A stream cannot inflate past MaxInflatedSize, so a smaller space gives the same result.
    const std::size_t space = std::min(static_cast<std::size_t>(u), MaxInflatedSize(streamSize));
    data->reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(space, 1))));
    if (!*data) {
        *reported = false;
        return RecordOutcome::Next;
    }
    SourceBytes stream;
    switch (source.Read(entry.startOffset, streamSize, &stream)) {
        case SourceRead::Ok:
            break;
        case SourceRead::NothingRead:
            ReportFatal(pack, kMsgStreamRead);
        case SourceRead::Outside:
        case SourceRead::NoMemory:
            *reported = false;
            return RecordOutcome::Next;
    }
    if (!InflateZlib(stream.data, stream.size, data->get(), space, m)) {
        ReportContinuable(pack, kMsgExtraction + path);
        return RecordOutcome::Next;
    }
    stream = SourceBytes();  // the stream's block goes before the CRC pass
    if (CrcText(Crc32Of(data->get(), *m)) != PackEntryCrc(entry)) {
        ReportContinuable(pack, kMsgCrcMismatch + path);
        return RecordOutcome::EndEarly;
    }
    return RecordOutcome::Store;
}

// The files an extraction to disk writes. Each one is a StagedFile that takes the final
// name only once all its bytes are written: a whole file at once, a file stored in parts
// after its last part (the first record that does not continue it). A failure names the
// entry and the system's reason; whatever stood at the final name then stays as it was.
class OutputFiles {
  public:
    OutputFiles(PackArchive* pack, const std::u16string& destination)
        : pack_(pack), destination_(destination) {}

    // Before record k is looked at (taken or not): a pending file that k does not continue
    // is complete and goes in place; one that k continues but is not taken, or whose path k
    // holds with a part out of turn, cannot be whole.
    void Before(const PackEntry& entry, const std::u16string& path, bool taken) {
        if (!pending_.valid())
            return;
        // A later part of the same path out of turn means one is missing.
        const bool gap = !Continues(entry, path) && entry.partNumber > 1 && path == pendingPath_;
        if (!Continues(entry, path) && !gap) {
            Commit();
        } else if (gap || !taken) {
            Fail(u"");
            failedPart_ = entry.partNumber - 1;  // this part is of the failed file too
        }
    }

    // A record that could not be read: its file, when it was pending, is not written; the
    // record's own failure has been reported when `reported`.
    void Skipped(const PackEntry& entry, const std::u16string& path, bool reported) {
        if (entry.partNumber > 1 && pending_.valid() && Continues(entry, path)) {
            pending_.Discard();
            if (!reported)
                ReportContinuable(pack_, kMsgExtraction + path);
            pendingPart_ = 0;
            pendingRecords_ = 0;
        } else if (entry.partNumber > 1 && !reported && !OfFailed(entry, path)) {
            ReportContinuable(pack_, kMsgExtraction + path);
        }
        // The later parts of this file are passed over without a message of their own.
        failedPath_ = path;
        failedPart_ = entry.partNumber;
    }

    // Writes the bytes of record `entry`.
    void Write(const PackEntry& entry, const std::u16string& path, const std::uint8_t* bytes,
               std::size_t length) {
        if (entry.partNumber > 1) {
            Continue(entry, path, bytes, length);
            return;
        }
        if (!Start(path, entry.partNumber))
            return;
        pendingPart_ = entry.partNumber;
        pendingRecords_ = 1;
        if (!pending_.Write(bytes, length)) {
            Fail(pending_.reason());
            return;
        }
        if (entry.partNumber == 0)
            Commit();
    }

    // The end of the walk: a pending file goes in place when the walk went to its end.
    void End(bool complete) {
        if (complete)
            Commit();
        else
            pending_.Discard();
    }

  private:
    // Whether the record is the next part of the last file that failed.
    bool OfFailed(const PackEntry& entry, const std::u16string& path) const {
        return entry.partNumber == failedPart_ + 1 && path == failedPath_;
    }

    bool Continues(const PackEntry& entry, const std::u16string& path) const {
        return entry.partNumber == pendingPart_ + 1 && pendingPart_ != 0 && path == pendingPath_;
    }

    bool Start(const std::u16string& path, std::uint32_t part) {
        pendingPath_ = path;
        pendingPart_ = part;
        if (IsCaseTwin(path)) {
            Fail(u"");
            return false;
        }
        MakeDestinationFolders();
        BeneathResult result = BeneathResult::Failed;
        pending_ = StageBeneath(destination_, path, &result, &folders_);
        if (!pending_.valid()) {
            Fail(result == BeneathResult::Refused ? std::u16string() : pending_.reason());
            return false;
        }
        return true;
    }

    void Continue(const PackEntry& entry, const std::u16string& path, const std::uint8_t* bytes,
                  std::size_t length) {
        if (!pending_.valid() || !Continues(entry, path)) {
            // A part whose file has failed already was reported with it; any other part
            // without the parts before it cannot make a whole file.
            if (!OfFailed(entry, path))
                ReportContinuable(pack_, kMsgExtraction + path);
            failedPath_ = path;
            failedPart_ = entry.partNumber;
            return;
        }
        pendingPart_ = entry.partNumber;
        ++pendingRecords_;
        if (!pending_.Write(bytes, length))
            Fail(pending_.reason());
    }

    void Commit() {
        if (!pending_.valid())
            return;
        if (!pending_.Commit()) {
            Fail(pending_.reason());
            return;
        }
        pack_->extractedCount.fetch_add(pendingRecords_);
        pendingPart_ = 0;
        pendingRecords_ = 0;
    }

    // Reports the pending file ("Extraction Error " + path, with the reason when there is
    // one) and removes what was written of it.
    void Fail(const std::u16string& reason) {
        pending_.Discard();
        ReportContinuable(pack_, kMsgExtraction + pendingPath_ +
                                     (reason.empty() ? std::u16string() : u": " + reason));
        failedPath_ = pendingPath_;
        failedPart_ = pendingPart_;
        pendingPart_ = 0;
        pendingRecords_ = 0;
    }

    // Where names that differ only in letter case are one name, the second of such twins
    // would overwrite the first: it is refused. The same path twice is one file written again.
    bool IsCaseTwin(const std::u16string& path) {
        if (!NamesIgnoreCase())
            return false;
        const auto [known, added] = written_.try_emplace(UpperCase(path), path);
        return !added && known->second != path;
    }

    // The destination's own folders from its second component on (the first is a drive, or
    // empty for a path that begins with a separator); the caller named them, links and all.
    // The folders of the entry paths are made beneath it by StageBeneath.
    void MakeDestinationFolders() {
        if (madeDestination_)
            return;
        madeDestination_ = true;
        const std::u16string text = destination_ + u"\\";
        const std::size_t first = text.find(u'\\');
        for (std::size_t separator = text.find(u'\\', first + 1);
             first != std::u16string::npos && separator != std::u16string::npos;
             separator = text.find(u'\\', separator + 1)) {
            CreateFolder(text.substr(0, separator));
        }
    }

    PackArchive* pack_;
    const std::u16string& destination_;
    StagingFolders folders_;  // the folder of the last file, kept open for the next
    StagedFile pending_;
    std::u16string pendingPath_;
    std::uint32_t pendingPart_ = 0;  // the last part written; 0 when none is pending
    std::int32_t pendingRecords_ = 0;
    std::u16string failedPath_;  // the last file that failed, and its last part seen
    std::uint32_t failedPart_ = 0;
    std::map<std::u16string, std::u16string> written_;  // upper-case path: path
    bool madeDestination_ = false;
};

// Whether the entry whose first record is k holds more than a reader can hand over whole,
// by the sizes its records declare (a record never inflates past its declared size).
bool TooLargeForMemory(const PackArchive* pack, std::size_t k) {
    const std::vector<PackEntry>& list = pack->entryList;
    std::uint64_t total = list[k].unpackedSize;
    if (list[k].partNumber != 1)
        return total > kMaxEntryBytes;
    for (std::size_t next = k + 1; next < list.size() && total <= kMaxEntryBytes &&
                                   list[next].partNumber == list[next - 1].partNumber + 1 &&
                                   SamePackEntryPath(list[next], list[k]);
         ++next) {
        total += list[next].unpackedSize;
    }
    return total > kMaxEntryBytes;
}

// Whether record k, taken for the cache, belongs to an entry too large for it: its first
// record reports it ("Extraction Error " + path + kMsgTooLarge) and sets *tooLarge to
// its path, and its later parts are passed over silently.
bool RefusedIntoMemory(PackArchive* pack, std::size_t k, const std::u16string& path,
                       std::u16string* tooLarge) {
    if (pack->entryList[k].partNumber > 1)
        return !tooLarge->empty() && path == *tooLarge;
    tooLarge->clear();
    if (!TooLargeForMemory(pack, k))
        return false;
    ReportContinuable(pack, kMsgExtraction + path + kMsgTooLarge);
    *tooLarge = path;
    return true;
}

RecordOutcome ExtractRecord(PackArchive* pack, std::size_t k, const PackSource& source,
                            const std::u16string& path, OutputFiles* files) {
    const PackEntry& entry = pack->entryList[k];
    PackBytes data;
    std::size_t m = 0;
    bool reported = false;
    const RecordOutcome outcome = ReadRecordData(pack, entry, source, path, &data, &m, &reported);
    if (outcome != RecordOutcome::Store) {
        if (files != nullptr)
            files->Skipped(entry, path, reported || outcome == RecordOutcome::EndEarly);
        return outcome;
    }
    if (files == nullptr) {
        CacheRecord(pack, k, entry, path, std::move(data), m);
        return RecordOutcome::Next;
    }
    files->Write(entry, path, data.get(), m);
    return RecordOutcome::Next;
}

// Walks the index in order, taking every record or the marked ones and those of `run`,
// with a progress call after each. Without progress calls only the span that holds the
// records to take is walked (the marks' span and the run), whatever the index's size.
// False when the extraction ended early (a CRC mismatch, or ResetPack): then no final
// progress call follows.
bool WalkRecords(PackArchive* pack, const PackSource& source, RecordRun run) {
    const ExtractRequest& request = pack->extractRequest;
    const std::uint64_t total = pack->totalBytes.load();
    const double scale = total != 0 ? 100.0 / static_cast<double>(total) : 0.0;
    const bool yieldEach = InBackgroundRun();
    std::optional<OutputFiles> files;
    if (request.toMemory == 0)
        files.emplace(pack, request.destination);
    OutputFiles* output = files ? &*files : nullptr;
    // An entry refused into memory as too large: its later parts are passed over.
    std::u16string tooLarge;
    std::size_t from = 0;
    std::size_t to = pack->entryList.size();
    if (request.allEntries == 0 && pack->progressCallback == nullptr) {
        const auto [markFrom, markTo] = pack->entryList.MarkSpan();
        from = markFrom == markTo   ? run.from
               : run.from == run.to ? markFrom
                                    : std::min(markFrom, run.from);
        to = std::min(to, markFrom == markTo ? run.to : std::max(markTo, run.to));
    }
    std::uint64_t running = 0;
    for (std::size_t k = from; k < to; ++k) {
        if (pack->stopRequested.load()) {
            if (output != nullptr)
                output->End(false);
            return false;
        }
        const bool marked = pack->entryList[k].selected != 0;
        // The mark goes first: clearing it may give the list a block of its own.
        if (marked)
            pack->entryList.Edit(k).selected = 0;
        const PackEntry& entry = pack->entryList[k];
        running += entry.unpackedSize;
        const bool taken = request.allEntries != 0 || marked || (k >= run.from && k < run.to);
        const std::u16string path = PackEntryPath(entry);
        if (output != nullptr)
            output->Before(entry, path, taken);
        if (taken && !(output == nullptr && RefusedIntoMemory(pack, k, path, &tooLarge))) {
            if (ExtractRecord(pack, k, source, path, output) == RecordOutcome::EndEarly) {
                if (output != nullptr)
                    output->End(false);
                return false;
            }
        }
        if (pack->progressCallback != nullptr) {
            const std::uint64_t endOffset = pack->entryList[k].endOffset;
            pack->packOffset.store(endOffset);
            pack->progressCallback(static_cast<float>(static_cast<double>(running) * scale),
                                   endOffset);
        }
        // A background run leaves room to other threads after every record.
        if (yieldEach)
            std::this_thread::yield();
    }
    pack->entryList.MarksClearedIn(from, to);
    if (output != nullptr)
        output->End(true);
    return true;
}

std::int32_t RunExtraction(PackArchive* pack, const std::u16string& destination,
                           std::int32_t threaded, std::int32_t allEntries, std::int32_t toMemory,
                           RecordRun run = {}) {
    if (pack->extractThread.running.load())
        return 0;
    pack->extractRequest.destination = destination;
    pack->extractRequest.allEntries = allEntries;
    pack->extractRequest.toMemory = toMemory;
    if (threaded != 0) {
        return StartInSlot(pack->extractThread, [pack, run] { ExtractEntries(pack, run); }) ? 1 : 0;
    }
    return ExtractEntries(pack, run);
}

}  // namespace

bool EntryPathStaysInside(const std::u16string& path) {
    return !path.empty() && IsPathSeparator(path.front()) && !PathLeavesItsFolder(path);
}

std::int32_t ExtractEntryToMemory(PackArchive* pack, RecordRun run) {
    return RunExtraction(pack, u"", kOnThisThread, kMarkedEntries, kToMemory, run);
}

std::int32_t ExtractEntries(PackArchive* pack, RecordRun run) {
    ExtractRequest& request = pack->extractRequest;
    request.destination = WithBackslashes(request.destination);
    if (!request.destination.empty() && request.destination.back() == u'\\') {
        request.destination.pop_back();
    }
    pack->extractedCount.store(0);
    if (pack->entryList.empty()) {
        ReportContinuable(pack, kMsgNoFilesSelected);
        return 0;
    }
    {
        const PackSource source = pack->packImage != nullptr
                                      ? PackSource::Image(pack->packImage, pack->packImageSize)
                                      : PackSource::OpenFile(pack->packPath);
        // A pack file that cannot be opened: no record is processed.
        if (source.valid() && !WalkRecords(pack, source, run))
            return 0;
    }  // a pack file is closed here
    if (pack->progressCallback != nullptr) {
        const std::uint64_t last = pack->entryList.back().endOffset;
        pack->packOffset.store(last);
        pack->progressCallback(0.0f, last);
    }
    return pack->extractedCount.load();
}

namespace pack_ops {

std::int32_t Extract(PackArchive* pack, const std::u16string& destination, std::int32_t threaded,
                     std::int32_t allEntries, std::int32_t toMemory) {
    return RunExtraction(pack, destination, threaded, allEntries, toMemory);
}

std::int32_t ExtractAll(PackArchive* pack, const std::u16string& destination,
                        std::int32_t threaded) {
    return RunExtraction(pack, destination, threaded, kAllEntries, kToDisk);
}

std::int32_t ExtractSelected(PackArchive* pack, const std::u16string& destination,
                             std::int32_t threaded) {
    return RunExtraction(pack, destination, threaded, kMarkedEntries, kToDisk);
}

std::int32_t ExtractAllToMemory(PackArchive* pack, std::int32_t threaded) {
    return RunExtraction(pack, u"", threaded, kAllEntries, kToMemory);
}

std::int32_t ExtractSelectedToMemory(PackArchive* pack, std::int32_t threaded) {
    return RunExtraction(pack, u"", threaded, kMarkedEntries, kToMemory);
}

}  // namespace pack_ops

}  // namespace fernhollow
