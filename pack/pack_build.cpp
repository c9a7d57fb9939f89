// Building packs: the writer of CreatePack and CreatePackSelected, and the build-list marks.
//
// Files and parts are read and compressed side by side by a pool of workers (BuildSettings'
// jobs) and written in build-list order as each one's turn comes, so the pack's bytes are
// the same for any number of jobs; every message is reported by the build's own thread in
// that order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "compression_jobs.h"
#include "pack/stream_compressor.h"
#include "pack_internal.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text.h"
#include "stream_cache.h"
#include "zlib_stream.h"

namespace fernhollow {

namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr std::int32_t kMaxJobs = 256;
// Jobs in flight per worker at most: room for the small files behind a large one.
constexpr std::size_t kJobsPerWorker = 8;

// Allocates both work buffers, stepping down from memoryMB as the build's rule says.
void AllocateWorkBuffers(PackObject* pack, std::int32_t memoryMB) {
    std::int64_t counter = std::int64_t{memoryMB} + 100;
    pack->rawBuffer.reset();
    pack->packedBuffer.reset();
    while (!pack->rawBuffer || !pack->packedBuffer) {
        if (counter < 10)
            ReportFatal(pack, kMsgBuildNoMemory);
        pack->rawBuffer.reset();
        pack->packedBuffer.reset();
        counter -= counter >= 100 ? 100 : 10;
        const std::int64_t size = counter * kMiB;
        // The compressed buffer holds CompressedBound(size); both stay below 2 GiB.
        if (size <= 0 || size > std::numeric_limits<std::int32_t>::max())
            continue;
        const std::size_t bound = CompressedBound(static_cast<std::size_t>(size));
        if (bound > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            continue;
        pack->bufferSize = static_cast<std::int32_t>(size);
        pack->rawBuffer.reset(
            static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size))));
        pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
    }
}

// The tasks of a build in pack order: every wanted build-list file that can be opened,
// whole below bufferSize, in bufferSize parts otherwise.
class TaskSource {
  public:
    TaskSource(PackObject* pack, std::int32_t allFiles) : pack_(pack), allFiles_(allFiles) {}

    // The next task; false when no file is left or ResetPack asked the build to end.
    bool Next(Task& task) {
        const auto bufferSize = static_cast<std::uint64_t>(pack_->bufferSize);
        while (!in_ || done_ >= size_) {
            in_.reset();
            if (!OpenNextFile())
                return false;
            if (size_ < bufferSize) {
                task = Task{std::move(in_), 0,    static_cast<std::size_t>(size_), 0, file_->level,
                            serial_,        file_};
                return true;
            }
            part_ = 1;
            done_ = 0;
            chunk_ = bufferSize;
        }
        task =
            Task{in_, done_, static_cast<std::size_t>(chunk_), part_, file_->level, serial_, file_};
        done_ += chunk_;
        if (size_ - done_ < chunk_)
            chunk_ = size_ - done_;
        ++part_;
        return true;
    }

    // No further parts of the file `serial`.
    void DropFile(std::size_t serial) {
        if (serial == serial_)
            in_.reset();
    }

  private:
    bool OpenNextFile() {
        const std::vector<SourceFile>& list = pack_->buildList;
        while (next_ < list.size()) {
            if (pack_->stopRequested.load())
                return false;
            const SourceFile& file = list[next_++];
            if (allFiles_ == 0 && file.selected == 0)
                continue;
            // A background build leaves room to other threads once for every wanted file. A
            // build on the caller's own thread does not: there the yield gave the processor
            // away under load while the workers waited for files.
            if (InBackgroundRun())
                std::this_thread::yield();
            const std::u16string path = SourcePath(file);
            auto in = std::make_shared<File>(OpenForReading(path, &size_));
            if (!in->valid()) {
                NoteUnreadSource(pack_, path);  // skipped without a message of the reporter
                continue;
            }
            in_ = std::move(in);
            file_ = &file;
            ++serial_;
            return true;
        }
        return false;
    }

    PackObject* pack_;
    std::int32_t allFiles_;
    std::size_t next_ = 0;  // next build-list position to look at
    std::shared_ptr<const File> in_;
    const SourceFile* file_ = nullptr;
    std::size_t serial_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
    std::uint64_t chunk_ = 0;
    std::uint32_t part_ = 0;
};

struct BuildState {
    PackObject* pack;
    File* out;
    bool writeFailed = false;
    // The records stored so far as their 1072-byte images, the index's own form: compressed
    // from here, then taken by entryList, which keeps their paths in this block's room.
    PackBytes records;
    std::size_t count = 0;
    std::size_t room = 0;  // records the block has room for
};

// Room for one more record image in state.records: first one per build-list file, then half
// as much again (a realloc, which can grow a large block without a second one beside it).
void RoomForRecord(BuildState& state) {
    if (state.count < state.room)
        return;
    const std::size_t room = state.room == 0
                                 ? std::max<std::size_t>(state.pack->buildList.size(), 1)
                                 : state.room + state.room / 2 + 1;
    void* grown = std::realloc(state.records.get(), room * kPackEntrySize);
    if (grown == nullptr)
        ReportFatal(state.pack, kMsgBuildNoMemory);
    (void)state.records.release();
    state.records.reset(static_cast<std::uint8_t*>(grown));
    state.room = room;
}

// Appends the record of a stored task and its stream.
void AppendRecord(BuildState& state, const Job& job) {
    PackObject* pack = state.pack;
    const Task& task = job.task;
    PackEntry entry{};
    const std::uint64_t start = pack->packOffset.load();
    entry.startOffset = start;
    entry.endOffset = start + job.packedSize;
    entry.unpackedSize = task.length;
    entry.partNumber = task.part;
    entry.selected = 0;
    const std::u16string crc = CrcText(job.crc);
    std::copy_n(crc.data(), kPackCrcUnits, entry.crc);
    const std::u16string source = SourcePath(*task.file);
    const auto cut =
        std::min(source.size(), static_cast<std::size_t>(std::max(task.file->prefixLength, 0)));
    std::copy(source.begin() + static_cast<std::ptrdiff_t>(cut), source.end(), entry.path);
    RoomForRecord(state);
    std::memcpy(state.records.get() + state.count * kPackEntrySize, &entry, sizeof entry);
    ++state.count;

    if (!state.out->Write(job.packed.get(), job.packedSize))
        state.writeFailed = true;
    pack->packOffset.store(start + job.packedSize);
    pack->totalBytes.fetch_add(task.length);
    if (pack->progressCallback != nullptr) {
        pack->progressCallback(static_cast<float>(static_cast<double>(pack->totalBytes.load()) *
                                                  pack->percentScale.load()),
                               pack->packOffset.load());
    }
}

// Stores every wanted build-list file: jobs are compressed side by side and written in
// order as each one's turn comes. Jobs in flight hold at most `jobs` buffer sizes of data
// (one job at least, however large) and are at most kJobsPerWorker per worker, so memory
// stays within about 2 x jobs x bufferSize while small files keep every worker busy
// behind a large one.
class RecordWriter {
  public:
    RecordWriter(BuildState& state, std::int32_t allFiles, std::int32_t jobs)
        : state_(state),
          pack_(state.pack),
          cache_(pack_->buildSettings.streamCache.empty()
                     ? StreamCache()
                     : StreamCache(pack_->buildSettings.streamCache,
                                   pack_->buildSettings.compressor, pack_->bufferSize)),
          maxJobs_(jobs == 1 ? 1 : kJobsPerWorker * static_cast<std::size_t>(jobs)),
          maxBytes_(static_cast<std::uint64_t>(jobs) *
                    static_cast<std::uint64_t>(pack_->bufferSize)),
          blocks_(2 * CompressedBound(static_cast<std::size_t>(maxBytes_))),
          pool_(jobs, TaskContext{pack_->buildSettings.compressor, &cache_}),
          source_(pack_, allFiles) {}

    // False when ResetPack asked the build to end.
    bool Run() {
        Fill();
        while (!inFlight_.empty()) {
            Job& job = *inFlight_.front();
            pool_.Wait(job);
            if (pack_->stopRequested.load())
                return false;
            Take(job);
            bytesInFlight_ -= job.task.length;
            blocks_.Give(std::move(job.raw), job.rawCapacity);
            blocks_.Give(std::move(job.packed), job.packedCapacity);
            inFlight_.pop_front();  // a file is closed once its last job is written
            Fill();
        }
        return !pack_->stopRequested.load();
    }

  private:
    // Submits jobs while the bounds allow.
    void Fill() {
        while (inFlight_.size() < maxJobs_) {
            if (!next_) {
                Task task;
                if (!source_.Next(task))
                    return;
                next_ = std::move(task);
            }
            if (!inFlight_.empty() && bytesInFlight_ + next_->length > maxBytes_)
                return;
            std::unique_ptr<Job> job = NewJob(std::move(*next_), blocks_);
            if (!job) {
                if (inFlight_.empty()) {
                    pool_.Stop();
                    ReportFatal(pack_, kMsgBuildNoMemory);
                }
                return;  // again once the jobs before it are written
            }
            next_.reset();
            bytesInFlight_ += job->task.length;
            pool_.Submit(*job);
            inFlight_.push_back(std::move(job));
        }
    }

    // Stores a finished job's record, or reports why it cannot be stored.
    void Take(const Job& job) {
        const Task& task = job.task;
        if (task.fileSerial == droppedFile_)
            return;
        const std::u16string path = SourcePath(*task.file);
        if (job.result == TaskResult::Stored) {
            AppendRecord(state_, job);
        } else if (task.part == 0) {
            if (job.result == TaskResult::ShortRead) {
                pool_.Stop();
                ReportFatal(pack_, kMsgReadWholeFile + path);
            }
            ReportContinuable(pack_, kMsgCompressWholeFile + path);
        } else {
            droppedFile_ = task.fileSerial;
            source_.DropFile(droppedFile_);
            if (next_ && next_->fileSerial == droppedFile_)
                next_.reset();
            ReportContinuable(
                pack_,
                (job.result == TaskResult::ShortRead ? kMsgReadPart : kMsgCompressPart) + path);
        }
    }

    BuildState& state_;
    PackObject* pack_;
    const StreamCache cache_;
    const std::size_t maxJobs_;
    const std::uint64_t maxBytes_;
    // Before the pool: the workers are ended (the pool's end) before the jobs are freed.
    BlockPool blocks_;
    std::deque<std::unique_ptr<Job>> inFlight_;
    CompressionPool pool_;
    TaskSource source_;
    std::uint64_t bytesInFlight_ = 0;
    std::optional<Task> next_;     // taken from the source, not yet submitted
    std::size_t droppedFile_ = 0;  // a file in parts whose remaining parts are not stored
};

bool WriteRecords(BuildState& state, std::int32_t allFiles) {
    RecordWriter writer(state, allFiles, std::clamp(state.pack->buildSettings.jobs, 1, kMaxJobs));
    return writer.Run();
}

// Appends the index (the record images of the build, compressed at kPackIndexLevel), fills
// the header's index fields, and hands the records to entryList. No records, or an index the
// compressor refuses, leave indexSize 0 and write nothing.
void WriteIndex(BuildState& state, PackHeader& header) {
    PackObject* pack = state.pack;
    header.indexOffset = pack->packOffset.load();
    if (state.count > kMaxPackEntries)
        ReportFatal(pack, kMsgBuildNoMemory);
    header.entryCount = static_cast<std::uint32_t>(state.count);
    if (header.entryCount == 0)
        return;
    const std::size_t n = std::size_t{header.entryCount} * kPackEntrySize;
    const std::size_t bound = CompressedBound(n);
    pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
    if (!pack->packedBuffer)
        ReportFatal(pack, kMsgBuildNoMemory);
    StreamCompressor compressor(pack->buildSettings.compressor);
    const std::size_t indexSize = compressor.Compress(kPackIndexLevel, state.records.get(), n,
                                                      pack->packedBuffer.get(), bound);
    if (!pack->entryList.AssignImages(std::move(state.records), state.count))
        ReportFatal(pack, kMsgBuildNoMemory);
    if (indexSize == 0)
        return;
    if (!state.out->Write(pack->packedBuffer.get(), indexSize))
        state.writeFailed = true;
    pack->packOffset.store(pack->packOffset.load() + indexSize);
    header.indexSize = static_cast<std::uint32_t>(indexSize);
}

// Writes the pack file: placeholder header, records, index, then the real header over
// the placeholder. A file that cannot be created writes nothing (packOffset stays at
// kPackHeaderSize);
// one that did not reach the disk whole is removed. False when ResetPack ended the build.
bool WritePackFile(PackObject* pack, const BuildRequest& request) {
    pack->packFile = CreateReplacing(request.packName);
    if (!pack->packFile.valid())
        return true;
    BuildState state{pack, &pack->packFile, false, nullptr, 0, 0};
    const PackHeader placeholder{};
    if (!state.out->Write(&placeholder, sizeof placeholder))
        state.writeFailed = true;
    if (!WriteRecords(state, request.allFiles))
        return false;
    PackHeader header{};
    WriteIndex(state, header);
    if (!state.out->WriteAt(&header, sizeof header, 0))
        state.writeFailed = true;
    if (!pack->packFile.Close())
        state.writeFailed = true;
    if (state.writeFailed) {
        // A pack that did not reach the disk whole is not left behind as if it had.
        RemoveFile(request.packName);
        pack->packOffset.store(kPackHeaderSize);
    }
    if (pack->progressCallback != nullptr)
        pack->progressCallback(0.0f, pack->packOffset.load());
    return true;
}

std::int64_t RunBuild(PackObject* pack, const std::u16string& packName, std::int32_t threaded,
                      std::int32_t memoryMB, std::int32_t allFiles) {
    if (pack->buildThread.running.load())
        return 0;
    pack->buildRequest.packName = packName;
    pack->buildRequest.allFiles = allFiles;
    pack->buildRequest.memoryMB = memoryMB;
    if (threaded != 0) {
        return StartInSlot(pack->buildThread, [pack] { BuildPack(pack); }) ? 1 : 0;
    }
    return BuildPack(pack);
}

}  // namespace

std::int64_t BuildPack(PackObject* pack) {
    const BuildRequest request = pack->buildRequest;
    // The work buffers settle bufferSize by the build's rule; each job then takes buffers of
    // its own task's size, within the bound of jobs x bufferSize (WriteRecords).
    AllocateWorkBuffers(pack, request.memoryMB);
    pack->rawBuffer.reset();
    pack->packedBuffer.reset();
    pack->packOffset.store(kPackHeaderSize);
    // The records of the pack being built replace the index; the keys and cached blocks of
    // the old index go with it.
    pack->entryList.clear();
    pack->entryMap.clear();
    if (!pack->buildList.empty()) {
        const std::uint64_t total = pack->totalBytes.load();
        pack->percentScale.store(total != 0 ? 100.0 / static_cast<double>(total) : 0.0);
        pack->totalBytes.store(0);
        if (!WritePackFile(pack, request))
            return 0;  // ResetPack cleans up
    }
    pack->rawBuffer.reset();
    pack->packedBuffer.reset();
    return static_cast<std::int64_t>(pack->packOffset.load());
}

namespace pack_ops {

std::int64_t CreatePack(PackObject* pack, const std::u16string& packName, std::int32_t threaded,
                        std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, kAllFiles);
}

std::int64_t CreatePackSelected(PackObject* pack, const std::u16string& packName,
                                std::int32_t threaded, std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, kMarkedFiles);
}

std::int32_t SelectFile(PackObject* pack, std::int32_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < pack->buildList.size()) {
        pack->buildList[static_cast<std::size_t>(position)].selected = 1;
    }
    return 0;
}

}  // namespace pack_ops

}  // namespace fernhollow
