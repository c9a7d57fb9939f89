// Building packs: the writer of CreatePack and CreatePackSelected, and the build-list marks.
//
// Files and parts are read and compressed by a pool of slots side by side (BuildSettings'
// jobs) and written in build-list order as each one's turn comes, so the pack's bytes are
// the same for any number of jobs; every message is reported by the build's own thread in
// that order.
#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "pack/pack_internal.h"
#include "pack/stream_cache.h"
#include "pack/stream_compressor.h"
#include "pack/zlib_stream.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr std::int32_t kMaxJobs = 256;

// Allocates both work buffers, stepping down from memoryMB as the build's rule says.
void AllocateWorkBuffers(PackArchive* pack, std::int32_t memoryMB) {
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

// One record's work: a whole file or one part of it, read, checked and compressed into
// the buffers of a slot. A task holds what the work needs and nothing of the object, so
// a worker never touches the object (which a fatal error or a No answer frees).
struct Task {
    std::shared_ptr<const File> in;  // shared by the parts of one file
    std::uint64_t offset = 0;
    std::size_t length = 0;
    std::uint32_t part = 0;  // 0: a whole file
    std::int32_t level = 0;
    std::size_t fileSerial = 0;        // the wanted file it belongs to, counted from 1
    const SourceFile* file = nullptr;  // for the writer's record and messages only
};

enum class TaskResult { Stored, ShortRead, CompressFailed };

// Work buffers and the task they serve.
struct Slot {
    PackBytes raw;     // bufferSize bytes
    PackBytes packed;  // CompressedBound(bufferSize) bytes
    Task task;
    TaskResult result = TaskResult::Stored;
    std::size_t packedSize = 0;
    std::uint32_t crc = 0;
    bool submitted = false;  // guarded by the pool's mutex
    bool done = false;
};

// What every task is done with.
struct TaskContext {
    Compressor compressor = Compressor::Zlib;
    const StreamCache* cache = nullptr;
};

void RunTask(Slot& slot, const TaskContext& context) {
    const Task& task = slot.task;
    slot.packedSize = 0;
    if (task.in->ReadAt(slot.raw.get(), task.length, task.offset) < task.length) {
        slot.result = TaskResult::ShortRead;
        return;
    }
    slot.crc = Crc32Of(slot.raw.get(), task.length);
    const std::size_t space = CompressedBound(task.length);
    slot.packedSize = context.cache->Find(slot.raw.get(), task.length, slot.crc, task.level,
                                          slot.packed.get(), space);
    if (slot.packedSize == 0) {
        slot.packedSize = CompressStream(context.compressor, task.level, slot.raw.get(),
                                         task.length, slot.packed.get(), space);
        if (slot.packedSize != 0)
            context.cache->Keep(task.length, slot.crc, task.level, slot.packed.get(),
                                slot.packedSize);
    }
    slot.result = slot.packedSize != 0 ? TaskResult::Stored : TaskResult::CompressFailed;
}

// Runs the tasks of its slots side by side, one worker thread per slot; with one slot the
// task runs on the caller's thread when submitted. Results are taken in submission order
// by the caller, so the pack's bytes do not depend on the number of slots.
class CompressionPool {
  public:
    CompressionPool(std::vector<Slot>& slots, TaskContext context)
        : slots_(slots), context_(context) {
        if (slots_.size() < 2)
            return;
        for (std::size_t j = 0; j < slots_.size(); ++j) {
            try {
                workers_.emplace_back([this, j] { Work(j); });
            } catch (const std::system_error&) {
                slots_.resize(std::max<std::size_t>(j, 1));  // fewer threads than asked
                break;
            }
        }
        if (workers_.size() < 2)
            Stop();
    }
    CompressionPool(const CompressionPool&) = delete;
    CompressionPool& operator=(const CompressionPool&) = delete;
    ~CompressionPool() { Stop(); }

    std::size_t size() const { return slots_.size(); }

    void Submit(std::size_t j) {
        Slot& slot = slots_[j];
        if (workers_.empty()) {
            RunTask(slot, context_);
            slot.done = true;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        slot.submitted = true;
        slot.done = false;
        changed_.notify_all();
    }

    // Waits for the task of slot j and gives the slot back to the caller.
    Slot& Wait(std::size_t j) {
        Slot& slot = slots_[j];
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&slot] { return slot.done; });
        slot.submitted = false;
        return slot;
    }

    // Lets every worker finish its task and ends the threads.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            changed_.notify_all();
        }
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

  private:
    void Work(std::size_t j) {
        Slot& slot = slots_[j];
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || (slot.submitted && !slot.done); });
            if (slot.submitted && !slot.done) {
                lock.unlock();
                RunTask(slot, context_);
                lock.lock();
                slot.done = true;
                changed_.notify_all();
                continue;
            }
            return;  // stopping with no task of its own
        }
    }

    std::vector<Slot>& slots_;
    TaskContext context_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
};

// The tasks of a build in pack order: every wanted build-list file that can be opened,
// whole below bufferSize, in bufferSize parts otherwise.
class TaskSource {
  public:
    TaskSource(PackArchive* pack, std::int32_t allFiles) : pack_(pack), allFiles_(allFiles) {}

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
            // Leaves room to other threads once for every wanted file.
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

    PackArchive* pack_;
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
    PackArchive* pack;
    File* out;
    bool writeFailed = false;
};

// Appends the record of a stored task and its stream.
void AppendRecord(BuildState& state, const Slot& slot) {
    PackArchive* pack = state.pack;
    const Task& task = slot.task;
    PackEntry entry{};
    const std::uint64_t start = pack->packOffset.load();
    entry.startOffset = start;
    entry.endOffset = start + slot.packedSize;
    entry.unpackedSize = task.length;
    entry.partNumber = task.part;
    entry.selected = 0;
    const std::u16string crc = CrcText(slot.crc);
    std::copy_n(crc.data(), kPackCrcUnits, entry.crc);
    const std::u16string source = SourcePath(*task.file);
    const auto cut =
        std::min(source.size(), static_cast<std::size_t>(std::max(task.file->prefixLength, 0)));
    std::copy(source.begin() + static_cast<std::ptrdiff_t>(cut), source.end(), entry.path);
    pack->entryList.push_back(entry);

    if (!state.out->Write(slot.packed.get(), slot.packedSize))
        state.writeFailed = true;
    pack->packOffset.store(start + slot.packedSize);
    pack->totalBytes.fetch_add(task.length);
    if (pack->progressCallback != nullptr) {
        pack->progressCallback(static_cast<float>(static_cast<double>(pack->totalBytes.load()) *
                                                  pack->percentScale.load()),
                               pack->packOffset.load());
    }
}

// The slots of a build: the object's two work buffers in the first, buffers of the same
// size in each further one, as many as there are jobs and memory for them.
std::vector<Slot> MakeSlots(PackArchive* pack, std::int32_t jobs) {
    std::vector<Slot> slots(1);
    slots[0].raw = std::move(pack->rawBuffer);
    slots[0].packed = std::move(pack->packedBuffer);
    const auto size = static_cast<std::size_t>(pack->bufferSize);
    for (std::int32_t j = 1; j < std::clamp(jobs, 1, kMaxJobs); ++j) {
        Slot slot;
        slot.raw.reset(static_cast<std::uint8_t*>(std::malloc(size)));
        slot.packed.reset(static_cast<std::uint8_t*>(std::malloc(CompressedBound(size))));
        if (!slot.raw || !slot.packed)
            break;
        slots.push_back(std::move(slot));
    }
    return slots;
}

// Stores every wanted build-list file, compressing up to one task per slot side by side and
// writing the results in order. False when ResetPack asked the build to end.
bool WriteRecords(BuildState& state, std::int32_t allFiles) {
    PackArchive* pack = state.pack;
    const BuildSettings& settings = pack->buildSettings;
    const StreamCache cache =
        settings.streamCache.empty()
            ? StreamCache()
            : StreamCache(settings.streamCache, settings.compressor, pack->bufferSize);
    std::vector<Slot> slots = MakeSlots(pack, settings.jobs);
    CompressionPool pool(slots, TaskContext{settings.compressor, &cache});
    TaskSource source(pack, allFiles);
    std::size_t submitted = 0;
    std::size_t taken = 0;
    std::size_t droppedFile = 0;  // a file in parts whose remaining parts are not stored
    const auto fill = [&] {
        while (submitted - taken < pool.size() && source.Next(slots[submitted % pool.size()].task))
            pool.Submit(submitted++ % pool.size());
    };
    fill();
    while (taken < submitted) {
        Slot& slot = pool.Wait(taken++ % pool.size());
        const Task& task = slot.task;
        if (pack->stopRequested.load())
            return false;
        if (task.fileSerial == droppedFile)
            continue;
        const std::u16string path = SourcePath(*task.file);
        if (slot.result == TaskResult::Stored) {
            AppendRecord(state, slot);
        } else if (task.part == 0) {
            if (slot.result == TaskResult::ShortRead) {
                pool.Stop();
                ReportFatal(pack, kMsgReadWholeFile + path);
            }
            ReportContinuable(pack, kMsgCompressWholeFile + path);
        } else {
            droppedFile = task.fileSerial;
            source.DropFile(droppedFile);
            ReportContinuable(
                pack,
                (slot.result == TaskResult::ShortRead ? kMsgReadPart : kMsgCompressPart) + path);
        }
        slot.task.in.reset();  // a file is closed once its last task is taken
        fill();
    }
    return !pack->stopRequested.load();
}

// Appends the index (the records compressed at kPackIndexLevel, straight from entryList)
// and fills the header's index fields. No records, or an index the compressor refuses,
// leave indexSize 0 and write nothing.
void WriteIndex(BuildState& state, PackHeader& header) {
    PackArchive* pack = state.pack;
    header.indexOffset = pack->packOffset.load();
    if (pack->entryList.size() > kMaxPackEntries)
        ReportFatal(pack, kMsgBuildNoMemory);
    header.entryCount = static_cast<std::uint32_t>(pack->entryList.size());
    if (header.entryCount == 0)
        return;
    const std::size_t n = std::size_t{header.entryCount} * kPackEntrySize;
    const std::size_t bound = CompressedBound(n);
    pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
    if (!pack->packedBuffer)
        ReportFatal(pack, kMsgBuildNoMemory);
    const std::size_t indexSize =
        CompressStream(pack->buildSettings.compressor, kPackIndexLevel,
                       reinterpret_cast<const std::uint8_t*>(pack->entryList.data()), n,
                       pack->packedBuffer.get(), bound);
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
bool WritePackFile(PackArchive* pack, const BuildRequest& request) {
    pack->packFile = CreateReplacing(request.packName);
    if (!pack->packFile.valid())
        return true;
    BuildState state{pack, &pack->packFile};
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

std::int64_t RunBuild(PackArchive* pack, const std::u16string& packName, std::int32_t threaded,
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

std::int64_t BuildPack(PackArchive* pack) {
    const BuildRequest request = pack->buildRequest;
    AllocateWorkBuffers(pack, request.memoryMB);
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

std::int64_t CreatePack(PackArchive* pack, const std::u16string& packName, std::int32_t threaded,
                        std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, kAllFiles);
}

std::int64_t CreatePackSelected(PackArchive* pack, const std::u16string& packName,
                                std::int32_t threaded, std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, kMarkedFiles);
}

std::int32_t SelectFile(PackArchive* pack, std::int32_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < pack->buildList.size()) {
        pack->buildList[static_cast<std::size_t>(position)].selected = 1;
    }
    return 0;
}

}  // namespace pack_ops

}  // namespace fernhollow
