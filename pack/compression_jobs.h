// The compression jobs of a build: what one record's work is, the pool of worker threads
// that does it side by side, and the blocks its buffers come from. Used by pack_build.cpp,
// which writes the finished jobs in order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pack/pack_archive.h"
#include "pack/stream_compressor.h"
#include "platform/file_system.h"
#include "stream_cache.h"

namespace fernhollow {

// One record's work: a whole file or one part of it, read, checked and compressed into
// the buffers of its job. A task holds what the work needs and nothing of the object, so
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

// A task in flight: its buffers and its result.
struct Job {
    Task task;
    PackBytes raw;     // task.length bytes; kPiece when compressed in pieces
    PackBytes packed;  // CompressedBound(task.length) bytes, touched as far as the stream goes
    std::size_t rawCapacity = 0;
    std::size_t packedCapacity = 0;
    TaskResult result = TaskResult::Stored;
    std::size_t packedSize = 0;
    std::uint32_t crc = 0;
    bool done = false;  // guarded by the pool's lock
};

// What every task is done with.
struct TaskContext {
    Compressor compressor = Compressor::Zlib;
    const StreamCache* cache = nullptr;
};

// Reads, checks and compresses the job's task (a kept stream taken where there is one),
// with `compressor` for records compressed whole; sets the job's result, stream and CRC.
void RunTask(Job& job, const TaskContext& context, StreamCompressor& compressor);

// Runs jobs side by side on worker threads, in the order submitted; with one job the task
// runs on the caller's thread when submitted, and the caller runs the job it waits for
// when no worker has taken it yet. The caller takes the results in that order
// too, so the pack's bytes do not depend on the number of workers.
class CompressionPool {
  public:
    CompressionPool(std::int32_t workers, TaskContext context)
        : context_(context), ownCompressor_(context.compressor) {
        if (workers < 2)
            return;
        for (std::int32_t j = 0; j < workers; ++j) {
            try {
                workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // fewer workers than asked
            }
        }
    }
    CompressionPool(const CompressionPool&) = delete;
    CompressionPool& operator=(const CompressionPool&) = delete;
    ~CompressionPool() { Stop(); }

    void Submit(Job& job) {
        if (workers_.empty()) {
            RunTask(job, context_, ownCompressor_);
            job.done = true;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(&job);
        queued_.notify_one();
    }

    // Waits until the job is done; a job no worker has taken yet is run here and now, so
    // the caller does not sleep on work it can do itself (small files, kept streams).
    void Wait(Job& job) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (const auto queued = std::find(queue_.begin(), queue_.end(), &job);
            queued != queue_.end()) {
            queue_.erase(queued);
            lock.unlock();
            RunTask(job, context_, ownCompressor_);
            job.done = true;
            return;
        }
        finished_.wait(lock, [&job] { return job.done; });
    }

    // Lets the workers finish the job each has and ends the threads; queued jobs stay
    // undone.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            queued_.notify_all();
        }
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

  private:
    void Work() {
        StreamCompressor compressor(context_.compressor);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            Job& job = *queue_.front();
            queue_.pop_front();
            lock.unlock();
            RunTask(job, context_, compressor);
            lock.lock();
            job.done = true;
            finished_.notify_one();  // only the build's own thread waits for it
        }
    }

    TaskContext context_;
    StreamCompressor ownCompressor_;  // the caller's thread's
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable finished_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
};

// The large blocks of finished jobs, kept for the next large ones while a build runs:
// freed and allocated anew, large blocks come from a heap that the small allocations in
// between have split, and the process grows by a block now and then. A run of large
// records (media) reuses its blocks; the first small record after it frees them, so that
// they are not held through a run of small files. Small blocks are the allocator's own.
class BlockPool {
  public:
    static constexpr std::size_t kLarge = std::size_t{1} << 20;

    explicit BlockPool(std::size_t keepAtMost) : keepAtMost_(keepAtMost) {}

    // For a large size the smallest kept block of at least `size` bytes, else a new block of
    // `size` bytes; null when memory is short. *capacity receives the block's size.
    PackBytes Take(std::size_t size, std::size_t* capacity) {
        size = std::max<std::size_t>(size, 1);
        if (size < kLarge) {
            blocks_.clear();
            kept_ = 0;
        } else if (auto kept = blocks_.lower_bound(size); kept != blocks_.end()) {
            *capacity = kept->first;
            kept_ -= kept->first;
            PackBytes block = std::move(kept->second);
            blocks_.erase(kept);
            return block;
        }
        *capacity = size;
        return PackBytes(static_cast<std::uint8_t*>(std::malloc(size)));
    }

    // Keeps the block for reuse, or frees it when the pool holds enough.
    void Give(PackBytes block, std::size_t capacity) {
        if (!block || capacity < kLarge || kept_ + capacity > keepAtMost_)
            return;
        kept_ += capacity;
        blocks_.emplace(capacity, std::move(block));
    }

  private:
    std::size_t keepAtMost_;
    std::size_t kept_ = 0;
    std::multimap<std::size_t, PackBytes> blocks_;  // by capacity
};

// A job for the task with buffers of its size (from the pool); null when memory is short.
std::unique_ptr<Job> NewJob(Task&& task, BlockPool& pool);

}  // namespace fernhollow
