// Extraction: records of the loaded index back into files below a destination or into
// the entry cache, checked against their CRC-32 and joined from their parts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "pack/entry_key.h"
#include "pack/pack_internal.h"
#include "pack/pack_source.h"
#include "pack/zlib_stream.h"
#include "platform/file_system.h"
#include "platform/path_text.h"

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
// Next: the record is skipped (reported where the rules say so); EndEarly: a CRC mismatch
// ends the extraction; Store: *data holds the record's bytes.
RecordOutcome ReadRecordData(PackArchive* pack, const PackEntry& entry, const PackSource& source,
                             const std::u16string& path, PackBytes* data, std::size_t* m) {
    // Both lengths are signed 32-bit values; a record never holds 2 GiB or more.
    const auto n = static_cast<std::int32_t>(entry.endOffset - entry.startOffset);
    const auto u = static_cast<std::int32_t>(entry.unpackedSize);
    if (n <= 0 || u < 0)
        return RecordOutcome::Next;  // u 0 is an empty file: restored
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
    if (!*data)
        return RecordOutcome::Next;
    SourceBytes stream;
    switch (source.Read(entry.startOffset, streamSize, &stream)) {
        case SourceRead::Ok:
            break;
        case SourceRead::NothingRead:
            ReportFatal(pack, kMsgStreamRead);
        case SourceRead::Outside:
        case SourceRead::NoMemory:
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

RecordOutcome ExtractRecord(PackArchive* pack, std::size_t k, const PackSource& source,
                            const std::u16string& path) {
    const PackEntry& entry = pack->entryList[k];
    const ExtractRequest& request = pack->extractRequest;
    PackBytes data;
    std::size_t m = 0;
    const RecordOutcome outcome = ReadRecordData(pack, entry, source, path, &data, &m);
    if (outcome != RecordOutcome::Store)
        return outcome;
    if (request.toMemory != 0) {
        CacheRecord(pack, k, entry, path, std::move(data), m);
        return RecordOutcome::Next;
    }
    const std::u16string& destination = request.destination;
    const std::int32_t wrote = entry.partNumber > 1
                                   ? AppendOutputFile(pack, destination, path, data.get(), m)
                                   : CreateOutputFile(pack, destination, path, data.get(), m);
    if (wrote != 0)
        pack->extractedCount.fetch_add(1);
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
        if (pack->stopRequested.load())
            return false;
        running += pack->entryList[k].unpackedSize;
        const bool marked = pack->entryList[k].selected != 0;
        if (request.allEntries != 0 || marked || (k >= run.from && k < run.to)) {
            if (marked)
                pack->entryList.Edit(k).selected = 0;
            if (ExtractRecord(pack, k, source, PackEntryPath(pack->entryList[k])) ==
                RecordOutcome::EndEarly) {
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

std::int32_t CreateOutputFile(PackArchive* pack, const std::u16string& destination,
                              const std::u16string& path, const std::uint8_t* bytes,
                              std::size_t length) {
    const std::u16string text = WithBackslashes(destination + path);
    // The destination's own folders from its second component on (the first is a drive,
    // or empty for a path that begins with a separator); the caller named them, links
    // and all. The folders of the entry path are made beneath it by OpenBeneath.
    const std::size_t first = text.find(u'\\');
    if (first < destination.size()) {
        for (std::size_t separator = text.find(u'\\', first + 1);
             separator != std::u16string::npos && separator <= destination.size();
             separator = text.find(u'\\', separator + 1)) {
            CreateFolder(text.substr(0, separator));
        }
    }
    BeneathResult result = BeneathResult::Failed;
    File out = OpenBeneath(destination, path, BeneathMode::CreateReplacing, &result);
    if (result == BeneathResult::Refused) {
        ReportContinuable(pack, kMsgExtraction + path);
        return 0;
    }
    if (!out.valid())
        ReportFatal(pack, kMsgCreateExtractFile + text);
    const bool written = out.Write(bytes, length);
    return (out.Close() && written) ? 1 : 0;
}

std::int32_t AppendOutputFile(PackArchive* pack, const std::u16string& destination,
                              const std::u16string& path, const std::uint8_t* bytes,
                              std::size_t length) {
    BeneathResult result = BeneathResult::Failed;
    File out = OpenBeneath(destination, path, BeneathMode::Append, &result);
    if (result == BeneathResult::Refused)
        ReportContinuable(pack, kMsgExtraction + path);
    if (!out.valid())
        return 0;
    const bool written = out.Write(bytes, length);
    return (out.Close() && written) ? 1 : 0;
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
