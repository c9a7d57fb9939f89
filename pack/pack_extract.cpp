// Extraction: records of the loaded index back into files below a destination or into
// the entry cache, checked against their CRC-32 and joined from their parts.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "entry_key.h"
#include "pack_internal.h"
#include "pack_source.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "zlib_stream.h"

namespace fernhollow {

namespace {

enum class RecordOutcome { Next, EndEarly, Store };

// Puts one decompressed record into the cache: part 0 or 1 starts the key's block, a later
// part is appended to it. `data` holds m bytes in a block of at least m bytes.
void CacheRecord(PackObject* pack, std::size_t k, const IndexRecord& entry,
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

// What reading a record has to tell: nothing, one message, or a fatal one. Workers gather
// it, and the walk tells it in pack order.
struct RecordMessage {
    std::u16string text;
    bool fatal = false;

    void Tell(PackObject* pack) const {
        if (fatal)
            ReportFatal(pack, text);
        if (!text.empty())
            ReportContinuable(pack, text);
    }
};

// The blocks a record is read and inflated into. A walk to disk and each worker keep theirs
// from one record to the next (`kept`), grown to the largest record: the bytes land in pages
// already there rather than fresh ones the kernel must fault in for every record (on 204 MB
// of media 0.5 s of system time against 0.2 s). Otherwise they are the record's own, the
// stream's block freed before the CRC pass.
struct RecordBlocks {
    bool kept = false;
    PackBytes data;
    std::size_t dataSize = 0;
    PackBytes stream;  // a file source's stream; an image's is read in place
    std::size_t streamSize = 0;
};

// A block of at least `wanted` bytes in *block (the one there when large enough).
bool Reserve(PackBytes* block, std::size_t* size, std::size_t wanted) {
    if (*block && *size >= wanted)
        return true;
    block->reset();  // the smaller block goes first
    block->reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(wanted, 1))));
    *size = *block ? wanted : 0;
    return static_cast<bool>(*block);
}

// The record's stream of `size` bytes, which lie inside the source: in place in an image,
// else read into blocks->stream (Ok with what was read, at least 1 byte).
SourceRead ReadStream(const PackSource& source, const IndexRecord& entry, std::size_t size,
                      RecordBlocks* blocks, SourceBytes* stream) {
    if (source.isImage())
        return source.Read(entry.startOffset, size, stream);
    if (!Reserve(&blocks->stream, &blocks->streamSize, size))
        return SourceRead::NoMemory;
    stream->data = blocks->stream.get();
    stream->size = source.CopyTo(entry.startOffset, blocks->stream.get(), size);
    return stream->size == 0 ? SourceRead::NothingRead : SourceRead::Ok;
}

// The record's data, inflated and checked against its CRC text into blocks->data (m bytes).
// Next: the record is skipped (*reported says whether *said holds why); EndEarly: a CRC
// mismatch ends the extraction; Store: blocks->data holds the record's bytes.
RecordOutcome ReadRecordData(bool toMemory, const IndexRecord& entry, const PackSource& source,
                             const std::u16string& path, RecordBlocks* blocks, std::size_t* m,
                             bool* reported, RecordMessage* said) {
    *reported = true;
    // Both lengths are signed 32-bit values; a record never holds 2 GiB or more.
    const auto n = static_cast<std::int32_t>(entry.endOffset - entry.startOffset);
    const auto u = static_cast<std::int32_t>(entry.unpackedSize);
    if (n <= 0 || u < 0) {
        *reported = false;
        return RecordOutcome::Next;  // u 0 is an empty file: restored
    }
    const auto streamSize = static_cast<std::size_t>(n);
    if ((!toMemory && !EntryPathStaysInside(path)) ||
        !source.Holds(entry.startOffset, streamSize)) {
        said->text = kMsgExtraction + path;
        return RecordOutcome::Next;
    }
    // A stream cannot inflate past MaxInflatedSize, so a smaller space gives the same result.
    const std::size_t space = std::min(static_cast<std::size_t>(u), MaxInflatedSize(streamSize));
    if (!Reserve(&blocks->data, &blocks->dataSize, space)) {
        *reported = false;
        return RecordOutcome::Next;
    }
    SourceBytes stream;
    switch (ReadStream(source, entry, streamSize, blocks, &stream)) {
        case SourceRead::Ok:
            break;
        case SourceRead::NothingRead:
            *said = {kMsgStreamRead, true};
            return RecordOutcome::Next;
        case SourceRead::Outside:
        case SourceRead::NoMemory:
            *reported = false;
            return RecordOutcome::Next;
    }
    if (!InflateZlib(stream.data, stream.size, blocks->data.get(), space, m)) {
        said->text = kMsgExtraction + path;
        return RecordOutcome::Next;
    }
    if (!blocks->kept) {
        blocks->stream.reset();  // the stream's block goes before the CRC pass
        blocks->streamSize = 0;
    }
    if (CrcText(Crc32Of(blocks->data.get(), *m)) != PackEntryCrc(entry)) {
        said->text = kMsgCrcMismatch + path;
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
    OutputFiles(PackObject* pack, const std::u16string& destination)
        : pack_(pack), destination_(destination) {}

    // Before record k is looked at (taken or not): a pending file that k does not continue
    // is complete and goes in place; one that k continues but is not taken, or whose path k
    // holds with a part out of turn, cannot be whole.
    void Before(const IndexRecord& entry, const std::u16string& path, bool taken) {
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
    void Skipped(const IndexRecord& entry, const std::u16string& path, bool reported) {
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
    void Write(const IndexRecord& entry, const std::u16string& path, const std::uint8_t* bytes,
               std::size_t length) {
        if (entry.partNumber > 1) {
            Continue(entry, path, bytes, length);
            return;
        }
        if (!Start(path, entry.partNumber, nullptr))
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

    // Puts in place the whole file (part 0) of `path`, its bytes written already to `written`
    // (from UnnamedFiles): as Write would, with the folders made here.
    void Place(const std::u16string& path, StagedFile written) {
        if (!Start(path, 0, &written))
            return;
        pendingRecords_ = 1;
        Commit();
    }

    // Does what Place leaves to do with a whole file the reading pool has moved beneath the
    // destination already (`where` says how that went) and put in place when its name was
    // free: the file and its message are those Place would give.
    void Moved(const std::u16string& path, StagedFile moved, BeneathResult where) {
        pendingPath_ = path;
        pendingPart_ = 0;
        MakeDestinationFolders();
        pending_ = std::move(moved);
        if (where != BeneathResult::Opened) {
            Fail(where == BeneathResult::Refused ? std::u16string() : pending_.reason());
            return;
        }
        // Put in place, but its descriptor could not be closed: nothing of it is left.
        if (!pending_.valid()) {
            Fail(pending_.reason());
            return;
        }
        pendingRecords_ = 1;
        Commit();
    }

    // The destination's own folders from its second component on (the first is a drive, or
    // empty for a path that begins with a separator); the caller named them, links and all.
    // The folders of the entry paths are made beneath it by StageBeneath. Once.
    void MakeDestinationFolders() {
        std::call_once(madeDestination_, [this] {
            const std::u16string text = destination_ + u"\\";
            const std::size_t first = text.find(u'\\');
            for (std::size_t separator = text.find(u'\\', first + 1);
                 first != std::u16string::npos && separator != std::u16string::npos;
                 separator = text.find(u'\\', separator + 1)) {
                CreateFolder(text.substr(0, separator));
            }
        });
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
    bool OfFailed(const IndexRecord& entry, const std::u16string& path) const {
        return entry.partNumber == failedPart_ + 1 && path == failedPath_;
    }

    bool Continues(const IndexRecord& entry, const std::u16string& path) const {
        return entry.partNumber == pendingPart_ + 1 && pendingPart_ != 0 && path == pendingPath_;
    }

    // Stages the file of `path`: a new one, or `written` moved to its place.
    bool Start(const std::u16string& path, std::uint32_t part, StagedFile* written) {
        pendingPath_ = path;
        pendingPart_ = part;
        if (IsCaseTwin(path)) {
            if (written != nullptr)
                written->Discard();
            Fail(u"");
            return false;
        }
        MakeDestinationFolders();
        BeneathResult result = BeneathResult::Failed;
        if (written != nullptr) {
            pending_ = std::move(*written);
            (void)pending_.MoveBeneath(destination_, path, &result, &folders_);
        } else {
            pending_ = StageBeneath(destination_, path, &result, &folders_);
        }
        if (!pending_.valid()) {
            Fail(result == BeneathResult::Refused ? std::u16string() : pending_.reason());
            return false;
        }
        return true;
    }

    void Continue(const IndexRecord& entry, const std::u16string& path, const std::uint8_t* bytes,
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
        // An unnamed file goes straight to its final name when nothing stands there (one link
        // instead of a temporary name and a rename); in pack order here, so always allowed.
        (void)pending_.PlaceIfFree();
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

    PackObject* pack_;
    // A copy: a message that ends the process releases the object before the process ends.
    const std::u16string destination_;
    StagingFolders folders_;  // the folder of the last file, kept open for the next
    StagedFile pending_;
    std::u16string pendingPath_;
    std::uint32_t pendingPart_ = 0;  // the last part written; 0 when none is pending
    std::int32_t pendingRecords_ = 0;
    std::u16string failedPath_;  // the last file that failed, and its last part seen
    std::uint32_t failedPart_ = 0;
    std::map<std::u16string, std::u16string> written_;  // upper-case path: path
    std::once_flag madeDestination_;
};

// One record read, inflated and checked by a worker ahead of the walk, which then tells its
// message and writes its bytes in pack order, as for a record it reads itself.
struct ReadAhead {
    ReadAhead(std::size_t index, const IndexRecord& record, std::u16string recordPath)
        : k(index), entry(record), path(std::move(recordPath)) {}

    std::size_t k;
    IndexRecord entry;
    std::u16string path;
    bool mayPlace = false;  // no other record of the extraction touches its file or folders
    bool silent = false;    // read, with nothing to tell (Silent), kept when the walk takes it
    RecordOutcome outcome = RecordOutcome::Next;
    bool reported = false;
    RecordMessage said;
    StagedFile written;         // a whole file's bytes, written by the worker; else in data
    bool holdsUnnamed = false;  // written holds an unnamed file's descriptor
    bool moved = false;         // written was moved beneath the destination (`where` says how)
    bool placed = false;        // and is in place under its final name
    BeneathResult where = BeneathResult::Failed;
    PackBytes data;            // the record's m bytes when outcome is Store
    std::size_t dataSize = 0;  // the block's size
    std::size_t m = 0;
};

// Records are handed to a worker in batches of consecutive ones, each batch closed once it
// declares kBatchDeclared bytes or holds kBatchRecords: one hand-over then serves many small
// records (handing over each alone cost more than inflating it: 7,000 files of 12 KiB on
// average took 0.54 s on 4 jobs against 0.45 s on one). With the files written ahead a
// batch of 64 KiB, five such files, kept the window too short for the workers to stay ahead
// of the walk. A block of at least kBatchBytes goes from one record to the next; smaller
// records take blocks of their own size.
constexpr std::uint64_t kBatchBytes = std::uint64_t{64} * 1024;
constexpr std::uint64_t kBatchDeclared = std::uint64_t{256} * 1024;
constexpr std::size_t kBatchRecords = 64;
// At most this many files written ahead are open at once (each holds a descriptor).
constexpr std::size_t kMaxUnnamed = 1024;

// The files written ahead that `jobs` workers may hold open at once: as many as the batches
// in hand may hold (a worker places its batch's files once the batch is read; with 128 the
// walk wrote a fifth of 7,000 small files itself), at most kMaxUnnamed, and fewer (none)
// under a descriptor limit too low for them beside what one job holds (the pack, the walk's
// folders) and each worker's folders on the way to a file it places. A file that cannot be
// written ahead is written by the walk, as on one job, rather than failing.
std::size_t UnnamedBudget(std::size_t jobs) {
    const std::uint64_t reserve = 64 + std::uint64_t{jobs} * 16;
    const std::uint64_t limit = OpenFileLimit();
    const std::uint64_t wanted = std::min<std::uint64_t>(kMaxUnnamed, jobs * kBatchRecords);
    return limit > reserve
               ? static_cast<std::size_t>(std::min<std::uint64_t>(wanted, (limit - reserve) / 2))
               : 0;
}

struct ReadBatch {
    std::vector<ReadAhead> records;
    std::size_t next = 0;   // the first record the walk has not taken
    bool read = false;      // every record is read
    bool finished = false;  // and every file that could be put in place ahead is
};

// Whether reading a record gave nothing to tell: no message, no CRC mismatch that ends the
// run. A worker places a file only once every record before it is read and silent, so a read
// message that ends the process, or a mismatch that ends the run, leaves the files one job
// leaves. A message the walk makes while it places a file itself (a folder at the file's
// name, a full disk) may come after later files are in place.
bool Silent(const ReadAhead& record) {
    return record.said.text.empty() && record.outcome != RecordOutcome::EndEarly;
}

// Workers that read, inflate and check the records the walk hands them, in order, side by
// side, each into a block of its own, and write each whole file's bytes into an unnamed file
// (WriteAhead). They tell nothing and touch nothing of the PackArchive (a message the walk
// tells may release it while they run): the walk takes each record back in pack order and
// tells its message. A file no other record of the extraction touches (mayPlace) is also put
// in place by its worker, its folders made on the way, once every record before it is read
// and has nothing to tell (the frontier): its place is then the same whatever the order, so
// files, folders and messages are those of one job. Every other file is placed by the walk.
// At most `jobs` batches are in hand at once, so memory is bounded by the jobs' buffers.
class ReadingPool {
  public:
    ReadingPool(const PackSource& source, std::size_t jobs, const std::u16string& destination)
        : source_(source),
          window_(jobs),
          maxUnnamed_(UnnamedBudget(jobs)),
          destination_(destination) {
        workers_.reserve(jobs);
        for (std::size_t j = 0; j < jobs; ++j) workers_.emplace_back([this] { Work(); });
    }
    ReadingPool(const ReadingPool&) = delete;
    ReadingPool& operator=(const ReadingPool&) = delete;

    // Files placed ahead of an extraction that ended before the walk took them are removed
    // again: their names were free, so they are as one job would have left them.
    ~ReadingPool() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stop_ = true;
        }
        work_.notify_all();
        frontierMoved_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        for (ReadBatch& batch : batches_) {
            for (std::size_t r = batch.next; r < batch.records.size(); ++r) {
                if (batch.records[r].placed)
                    (void)RemoveBeneath(destination_, batch.records[r].path);
            }
        }
    }

    bool Full() const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return batches_.size() >= window_;
    }

    // Wakes a waiting worker for each batch: waking one only once half the window waited
    // left one worker reading the batches one after another while the others slept, and the
    // walk waiting for it (batches of up to 64 records keep the wakes few).
    void Submit(ReadBatch batch) {
        std::unique_lock<std::mutex> hold(mutex_);
        batches_.push_back(std::move(batch));
        const bool wake = idle_ > 0;
        hold.unlock();
        if (wake)
            work_.notify_one();
    }

    // Whether record k is the next one handed out.
    bool Holds(std::size_t k) const {
        const std::lock_guard<std::mutex> hold(mutex_);
        return !batches_.empty() && batches_.front().records[batches_.front().next].k == k;
    }

    // The oldest record, once its batch is finished (a worker is woken for it when none has
    // started it).
    ReadAhead Take() {
        std::unique_lock<std::mutex> hold(mutex_);
        if (started_ == 0 && idle_ > 0)
            work_.notify_one();
        taking_ = true;
        done_.wait(hold, [this] { return batches_.front().finished; });
        taking_ = false;
        ReadBatch& front = batches_.front();
        ReadAhead record = std::move(front.records[front.next++]);
        if (record.holdsUnnamed)
            --unnamed_;
        if (front.next == front.records.size()) {
            batches_.pop_front();
            --started_;
            ++popped_;
        }
        return record;
    }

    // The walk has told the message of the record at the frontier, which may move on.
    void Told() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            ++frontierRecord_;
            if (frontierBatch_ < popped_) {  // it was the last of a batch the walk took whole
                frontierBatch_ = popped_;
                frontierRecord_ = 0;
            }
            AdvanceFrontier();
        }
        frontierMoved_.notify_all();
    }

    // A taken record's block, for a large record to come.
    void GiveBack(PackBytes data, std::size_t size) {
        if (!data || size < kBatchBytes)
            return;
        const std::lock_guard<std::mutex> hold(mutex_);
        if (spare_.size() < window_)
            spare_.emplace_back(std::move(data), size);
    }

  private:
    void Work() {
        // The stream's block stays the worker's, and so does the data's for a file written
        // ahead; the others' data blocks travel with their records.
        RecordBlocks blocks;
        blocks.kept = true;
        UnnamedFiles unnamed(destination_);
        StagingFolders folders;
        std::unique_lock<std::mutex> hold(mutex_);
        for (;;) {
            ++idle_;
            work_.wait(hold, [this] { return stop_ || started_ < batches_.size(); });
            --idle_;
            if (stop_)
                return;
            // A deque keeps its elements in place as others are added or taken at the ends.
            const std::size_t sequence = popped_ + started_;
            ReadBatch& batch = batches_[started_++];
            ReadRecords(&batch, &blocks, &unnamed, &hold);
            batch.read = true;
            AdvanceFrontier();
            frontierMoved_.notify_all();
            PlaceAhead(&batch, sequence, &folders, &hold);
            batch.finished = true;
            if (taking_)
                done_.notify_one();
        }
    }

    // Reads the batch's records, each whole file's bytes into an unnamed file while fewer than
    // maxUnnamed_ are open; `hold` is released while a record is read.
    void ReadRecords(ReadBatch* batch, RecordBlocks* blocks, UnnamedFiles* unnamed,
                     std::unique_lock<std::mutex>* hold) {
        for (ReadAhead& record : batch->records) {
            if (record.entry.unpackedSize >= kBatchBytes && !spare_.empty()) {
                blocks->data = std::move(spare_.back().first);
                blocks->dataSize = spare_.back().second;
                spare_.pop_back();
            }
            const bool mayWrite = unnamed_ < maxUnnamed_;
            if (mayWrite)
                ++unnamed_;
            hold->unlock();
            record.outcome = ReadRecordData(false, record.entry, source_, record.path, blocks,
                                            &record.m, &record.reported, &record.said);
            if (!(mayWrite && WriteAhead(unnamed, *blocks, &record))) {
                record.data = std::move(blocks->data);
                record.dataSize = std::exchange(blocks->dataSize, 0);
            }
            hold->lock();
            record.silent = Silent(record);
            record.holdsUnnamed = record.written.valid();
            if (mayWrite && !record.holdsUnnamed)
                --unnamed_;
        }
    }

    // Puts in place, in order, the batch's files that may be placed ahead, each once the
    // frontier has passed it. When the frontier stops at a record whose message only the walk
    // can tell (or the extraction stops), the rest are left to the walk: waiting for it here
    // would hold back the batch the walk waits for.
    void PlaceAhead(ReadBatch* batch, std::size_t sequence, StagingFolders* folders,
                    std::unique_lock<std::mutex>* hold) {
        for (std::size_t r = 0; r < batch->records.size(); ++r) {
            ReadAhead& record = batch->records[r];
            if (!record.mayPlace || !record.holdsUnnamed)
                continue;
            frontierMoved_.wait(*hold,
                                [&] { return stop_ || Passed(sequence, r) || HeldByTheWalk(); });
            if (!Passed(sequence, r) || stop_)
                return;
            hold->unlock();
            record.moved = true;
            if (record.written.MoveBeneath(destination_, record.path, &record.where, folders))
                record.placed = record.written.PlaceIfFree() && record.written.valid();
            hold->lock();
            // Placed, or nothing left of it: its descriptor is closed.
            if (record.placed || !record.written.valid() || record.where != BeneathResult::Opened) {
                record.holdsUnnamed = false;
                --unnamed_;
            }
        }
    }

    // Whether every record up to record r of the batch `sequence` is read and silent.
    bool Passed(std::size_t sequence, std::size_t r) const {
        return frontierBatch_ > sequence || (frontierBatch_ == sequence && frontierRecord_ > r);
    }

    // Whether the frontier waits for the walk to tell a record's message (at a record read,
    // or one the walk has taken already).
    bool HeldByTheWalk() const {
        return frontierBatch_ < popped_ || (frontierBatch_ - popped_ < batches_.size() &&
                                            batches_[frontierBatch_ - popped_].read);
    }

    // Moves the frontier over the records read and silent, up to the first one not read or
    // with something to tell.
    void AdvanceFrontier() {
        // Held at the last record of a batch the walk took: only Told moves it on.
        while (frontierBatch_ >= popped_) {
            const std::size_t at = frontierBatch_ - popped_;
            if (at >= batches_.size() || !batches_[at].read)
                return;
            const std::vector<ReadAhead>& records = batches_[at].records;
            while (frontierRecord_ < records.size() && records[frontierRecord_].silent)
                ++frontierRecord_;
            if (frontierRecord_ < records.size())
                return;
            ++frontierBatch_;
            frontierRecord_ = 0;
        }
    }

    // Writes a whole file's bytes into a file of its own that no name reaches yet, for the
    // file to be moved in place later: the file system's work for a file then happens side by
    // side. A file stored in parts, or where no unnamed file can be had, keeps its bytes for
    // the walk.
    static bool WriteAhead(UnnamedFiles* unnamed, const RecordBlocks& blocks, ReadAhead* record) {
        if (record->outcome != RecordOutcome::Store || record->entry.partNumber != 0)
            return false;
        StagedFile file = unnamed->Make();
        // A failed write is left to the walk, which writes the file again as one job does.
        if (!file.valid() || !file.Write(blocks.data.get(), record->m))
            return false;
        record->written = std::move(file);
        return true;
    }

    const PackSource& source_;
    const std::size_t window_;
    const std::size_t maxUnnamed_;  // UnnamedBudget
    const std::u16string destination_;
    mutable std::mutex mutex_;
    // Each of work_ and done_ is signalled only while someone waits on it (idle_, taking_).
    std::condition_variable work_;           // a batch to read, or the end
    std::condition_variable done_;           // a batch finished
    std::condition_variable frontierMoved_;  // a batch read, a message told, or the end
    std::size_t idle_ = 0;                   // workers waiting for a batch
    bool taking_ = false;                    // the walk waits for the oldest batch
    std::deque<ReadBatch> batches_;
    std::size_t started_ = 0;  // the batches at the front that a worker has taken
    std::size_t popped_ = 0;   // the batches taken whole by the walk: the front's number
    // The frontier: the first record, by batch number and place in it, not yet read and
    // silent; the files before it may be placed.
    std::size_t frontierBatch_ = 0;
    std::size_t frontierRecord_ = 0;
    std::vector<std::pair<PackBytes, std::size_t>> spare_;  // blocks given back, and sizes
    std::size_t unnamed_ = 0;  // unnamed files open: written ahead, not yet placed or taken
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// The records of an extraction to disk whose file a worker may put in place as soon as it is
// read: a whole file (no parts) whose path no other record taken names, that is no folder of
// another's path, and none of whose folders is another's path. Where the order of two records
// decides what is left (the later of two with one path wins, a file and a folder of one name),
// the walk places both in order. Names the file system compares ignoring case are left to the
// walk too, which refuses twins by case.
class Placeable {
  public:
    Placeable() = default;

    Placeable(const PackObject* pack, RecordRun run, std::size_t from, std::size_t to)
        : from_(from), marks_(to - from, 0) {
        if (NamesIgnoreCase())
            return;
        const bool all = pack->extractRequest.allEntries != 0;
        // Each taken record's path as the file system sees it: its names in UTF-8, '/' between.
        std::vector<std::string> keys(to - from);
        for (std::size_t k = from; k < to; ++k) {
            const IndexRecord& entry = pack->entryList[k];
            if (all || entry.selected != 0 || (k >= run.from && k < run.to))
                keys[k - from] = FileSystemKey(PackEntryPath(entry));
        }
        struct Named {
            std::size_t count = 0;
            std::size_t k = 0;  // the record, when one alone names it
        };
        std::unordered_map<std::string_view, Named> named;
        named.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].empty())
                continue;
            Named& entry = named[keys[i]];
            ++entry.count;
            entry.k = i;
            marks_[i] = pack->entryList[from + i].partNumber == 0 ? 1 : 0;
        }
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string_view key = keys[i];
            if (key.empty())
                continue;
            if (named[key].count > 1)
                marks_[i] = 0;
            // A folder of this path that is also a record's path: neither goes ahead.
            for (std::size_t slash = key.find('/'); slash != std::string_view::npos;
                 slash = key.find('/', slash + 1)) {
                const auto folder = named.find(key.substr(0, slash));
                if (folder != named.end()) {
                    marks_[i] = 0;
                    marks_[folder->second.k] = 0;
                }
            }
        }
    }

    bool Holds(std::size_t k) const {
        return k >= from_ && k - from_ < marks_.size() && marks_[k - from_] != 0;
    }

  private:
    // The components of an entry path that name something, in UTF-8, joined by '/'; empty
    // for a path that leaves its folder (never placed) or names nothing.
    static std::string FileSystemKey(const std::u16string& path) {
        std::string key;
        if (PathLeavesItsFolder(path))
            return key;
        for (const std::u16string_view part : SplitPath(path)) {
            if (part.empty() || part == u".")
                continue;
            if (!key.empty())
                key += '/';
            key += Utf16ToUtf8(part);
        }
        return key;
    }

    std::size_t from_ = 0;
    std::vector<char> marks_;  // by record from from_: 1 when it may be placed ahead
};

// Hands the pool batches of the records from *ahead on that the walk will take, until it
// holds as many as it may; *ahead is then the first record not looked at.
void SubmitAhead(const PackObject* pack, ReadingPool* pool, RecordRun run, std::size_t to,
                 const Placeable& placeable, std::size_t* ahead) {
    while (*ahead < to && !pool->Full()) {
        ReadBatch batch;
        std::uint64_t bytes = 0;
        for (; *ahead < to && bytes < kBatchDeclared && batch.records.size() < kBatchRecords;
             ++*ahead) {
            const IndexRecord& entry = pack->entryList[*ahead];
            if (pack->extractRequest.allEntries != 0 || entry.selected != 0 ||
                (*ahead >= run.from && *ahead < run.to)) {
                if (batch.records.empty())
                    batch.records.reserve(kBatchRecords);
                batch.records.emplace_back(*ahead, entry, PackEntryPath(entry));
                batch.records.back().mayPlace = placeable.Holds(*ahead);
                bytes += entry.unpackedSize;
            }
        }
        if (!batch.records.empty())
            pool->Submit(std::move(batch));
    }
}

// Record k through the pool when it holds it: its message told and its bytes written, as
// ExtractRecord does with a record it reads.
RecordOutcome ExtractReadAhead(PackObject* pack, ReadingPool* pool, OutputFiles* files) {
    ReadAhead record = pool->Take();
    record.said.Tell(pack);
    RecordOutcome outcome = record.outcome;
    if (outcome != RecordOutcome::Store) {
        files->Skipped(record.entry, record.path,
                       record.reported || outcome == RecordOutcome::EndEarly);
        // Told: the files after it may go in place (not after one that ends the extraction).
        if (!Silent(record) && outcome != RecordOutcome::EndEarly)
            pool->Told();
    } else if (record.moved) {
        files->Moved(record.path, std::move(record.written), record.where);
        outcome = RecordOutcome::Next;
    } else if (record.written.valid()) {
        files->Place(record.path, std::move(record.written));
        outcome = RecordOutcome::Next;
    } else {
        files->Write(record.entry, record.path, record.data.get(), record.m);
        outcome = RecordOutcome::Next;
    }
    pool->GiveBack(std::move(record.data), record.dataSize);
    return outcome;
}

// Whether the entry whose first record is k holds more than a reader can hand over whole,
// by the sizes its records declare (a record never inflates past its declared size).
bool TooLargeForMemory(const PackObject* pack, std::size_t k) {
    const EntryList::Records& list = pack->entryList;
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
bool RefusedIntoMemory(PackObject* pack, std::size_t k, const std::u16string& path,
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

// Record k read by the walk itself: into `kept` for a file, into blocks of its own for the
// cache, which keeps the data's block.
RecordOutcome ExtractRecord(PackObject* pack, std::size_t k, const PackSource& source,
                            const std::u16string& path, OutputFiles* files, RecordBlocks* kept) {
    const IndexRecord& entry = pack->entryList[k];
    RecordBlocks own;
    RecordBlocks& blocks = files != nullptr ? *kept : own;
    std::size_t m = 0;
    bool reported = false;
    RecordMessage said;
    const RecordOutcome outcome = ReadRecordData(pack->extractRequest.toMemory != 0, entry, source,
                                                 path, &blocks, &m, &reported, &said);
    said.Tell(pack);
    if (outcome != RecordOutcome::Store) {
        if (files != nullptr)
            files->Skipped(entry, path, reported || outcome == RecordOutcome::EndEarly);
        return outcome;
    }
    if (files == nullptr) {
        CacheRecord(pack, k, entry, path, std::move(blocks.data), m);
        return RecordOutcome::Next;
    }
    files->Write(entry, path, blocks.data.get(), m);
    return RecordOutcome::Next;
}

// The span of the index the walk looks at: all of it, or without progress calls the span
// that holds the records to take (the marks' span and the run).
std::pair<std::size_t, std::size_t> WalkSpan(const PackObject* pack, RecordRun run) {
    std::size_t from = 0;
    std::size_t to = pack->entryList.size();
    if (pack->extractRequest.allEntries == 0 && pack->progressCallback == nullptr) {
        const auto [markFrom, markTo] = pack->entryList.MarkSpan();
        from = markFrom == markTo   ? run.from
               : run.from == run.to ? markFrom
                                    : std::min(markFrom, run.from);
        to = std::min(to, markFrom == markTo ? run.to : std::max(markTo, run.to));
    }
    return {from, to};
}

// The workers an extraction to disk reads its records on: the build's jobs (1 to 256); none
// for one job, whose records the walk reads itself.
std::size_t ReadingJobs(const PackObject* pack, const OutputFiles* output) {
    if (output == nullptr)
        return 0;
    const auto jobs = static_cast<std::size_t>(std::clamp(pack->buildSettings.jobs, 1, 256));
    return jobs > 1 ? jobs : 0;
}

// The progress call after record k, `percent` of the bytes done.
void ReportProgress(PackObject* pack, std::size_t k, double percent) {
    if (pack->progressCallback == nullptr)
        return;
    const std::uint64_t endOffset = pack->entryList[k].endOffset;
    pack->packOffset.store(endOffset);
    pack->progressCallback(static_cast<float>(percent), endOffset);
}

// Walks the index in order, taking every record or the marked ones and those of `run`,
// with a progress call after each. Without progress calls only the span that holds the
// records to take is walked, whatever the index's size. Records to disk are read on workers
// ahead of the walk, which tells their messages and writes them in pack order. False when the
// extraction ended early (a CRC mismatch, or ResetPack): then no final progress call follows.
bool WalkRecords(PackObject* pack, const PackSource& source, RecordRun run) {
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
    const auto [from, to] = WalkSpan(pack, run);
    std::optional<ReadingPool> pool;
    Placeable placeable;
    if (const std::size_t jobs = ReadingJobs(pack, output); jobs != 0) {
        placeable = Placeable(pack, run, from, to);
        pool.emplace(source, jobs, request.destination);
    }
    RecordBlocks blocks;  // for the records the walk reads itself
    blocks.kept = true;
    std::size_t ahead = from;
    std::uint64_t running = 0;
    for (std::size_t k = from; k < to; ++k) {
        if (pool)
            SubmitAhead(pack, &*pool, run, to, placeable, &ahead);
        if (pack->stopRequested.load()) {
            if (output != nullptr)
                output->End(false);
            return false;
        }
        const bool marked = pack->entryList[k].selected != 0;
        // The mark goes first: clearing it may give the list a block of its own.
        if (marked)
            pack->entryList.Edit(k).selected = 0;
        const IndexRecord& entry = pack->entryList[k];
        running += entry.unpackedSize;
        const bool taken = request.allEntries != 0 || marked || (k >= run.from && k < run.to);
        const std::u16string path = PackEntryPath(entry);
        if (output != nullptr)
            output->Before(entry, path, taken);
        if (taken && !(output == nullptr && RefusedIntoMemory(pack, k, path, &tooLarge))) {
            const RecordOutcome outcome =
                pool && pool->Holds(k) ? ExtractReadAhead(pack, &*pool, output)
                                       : ExtractRecord(pack, k, source, path, output, &blocks);
            if (outcome == RecordOutcome::EndEarly) {
                if (output != nullptr)
                    output->End(false);
                return false;
            }
        }
        ReportProgress(pack, k, static_cast<double>(running) * scale);
        // A background run leaves room to other threads after every record.
        if (yieldEach)
            std::this_thread::yield();
    }
    pack->entryList.MarksClearedIn(from, to);
    if (output != nullptr)
        output->End(true);
    return true;
}

std::int32_t RunExtraction(PackObject* pack, const std::u16string& destination,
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

std::int32_t ExtractEntryToMemory(PackObject* pack, RecordRun run) {
    return RunExtraction(pack, u"", kOnThisThread, kMarkedEntries, kToMemory, run);
}

std::int32_t ExtractEntries(PackObject* pack, RecordRun run) {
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

std::int32_t Extract(PackObject* pack, const std::u16string& destination, std::int32_t threaded,
                     std::int32_t allEntries, std::int32_t toMemory) {
    return RunExtraction(pack, destination, threaded, allEntries, toMemory);
}

std::int32_t ExtractAll(PackObject* pack, const std::u16string& destination,
                        std::int32_t threaded) {
    return RunExtraction(pack, destination, threaded, kAllEntries, kToDisk);
}

std::int32_t ExtractSelected(PackObject* pack, const std::u16string& destination,
                             std::int32_t threaded) {
    return RunExtraction(pack, destination, threaded, kMarkedEntries, kToDisk);
}

std::int32_t ExtractAllToMemory(PackObject* pack, std::int32_t threaded) {
    return RunExtraction(pack, u"", threaded, kAllEntries, kToMemory);
}

std::int32_t ExtractSelectedToMemory(PackObject* pack, std::int32_t threaded) {
    return RunExtraction(pack, u"", threaded, kMarkedEntries, kToMemory);
}

}  // namespace pack_ops

}  // namespace fernhollow
