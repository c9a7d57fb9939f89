#include "compression_jobs.h"

#include <libdeflate.h>
#include <zlib.h>

#include "zlib_stream.h"

namespace fernhollow {

namespace {

// Records longer than this are compressed in pieces through zlib's deflate (at levels -1
// and 1 to 9), so that a job holds its stream and a piece rather than its data and its
// stream: a build with large work buffers (--memory above 4) keeps to its memory bound.
// Shorter records, and every record at levels 0 and 10 to 12, are compressed whole by the
// build's compressor.
constexpr std::size_t kWholeCompressLimit = std::size_t{4} << 20;
// What a record compressed in pieces is read in at a time.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

bool CompressedInPieces(const Task& task) {
    return task.length > kWholeCompressLimit && task.level != 0 &&
           LevelAccepted(Compressor::Zlib, task.level);
}

// Reads the task's data piece by piece into job.raw and hands each piece to use(piece,
// length); false when the file delivers less than the task's length.
template <class Use>
bool ReadInPieces(const Job& job, Use use) {
    const Task& task = job.task;
    for (std::size_t done = 0; done < task.length;) {
        const std::size_t n = std::min(kPiece, task.length - done);
        if (task.in->ReadAt(job.raw.get(), n, task.offset + done) < n)
            return false;
        use(job.raw.get(), n);
        done += n;
    }
    return true;
}

// zlib's deflate of the task's data, read in pieces, into job.packed; the stream's length,
// 0 when zlib fails or the stream does not fit. The data's CRC-32 goes to *crc.
std::size_t DeflateInPieces(Job& job, std::size_t space, std::uint32_t* crc, bool* shortRead) {
    z_stream z{};
    if (deflateInit(&z, job.task.level) != Z_OK)
        return 0;
    z.next_out = job.packed.get();
    z.avail_out = static_cast<uInt>(space);
    std::uint32_t running = 0;
    bool failed = false;
    *shortRead = !ReadInPieces(job, [&](const std::uint8_t* piece, std::size_t n) {
        running = libdeflate_crc32(running, piece, n);
        z.next_in = const_cast<std::uint8_t*>(piece);
        z.avail_in = static_cast<uInt>(n);
        while (!failed && z.avail_in > 0) failed = deflate(&z, Z_NO_FLUSH) != Z_OK;
    });
    int status = Z_OK;
    while (!*shortRead && !failed && status == Z_OK) status = deflate(&z, Z_FINISH);
    const std::size_t length = status == Z_STREAM_END ? static_cast<std::size_t>(z.total_out) : 0;
    deflateEnd(&z);
    *crc = running;
    return length;
}

// A record compressed in pieces. With kept streams it is read once for its CRC-32 and
// Adler-32 first (a kept stream is taken without compressing); data that changes between
// the two readings counts as a short read.
void RunTaskInPieces(Job& job, const TaskContext& context) {
    const Task& task = job.task;
    const std::size_t space = CompressedBound(task.length);
    std::uint32_t crc = 0;
    if (context.cache->enabled()) {
        std::uint32_t adler = 1;
        if (!ReadInPieces(job, [&](const std::uint8_t* piece, std::size_t n) {
                crc = libdeflate_crc32(crc, piece, n);
                adler = libdeflate_adler32(adler, piece, n);
            })) {
            job.result = TaskResult::ShortRead;
            return;
        }
        job.crc = crc;
        job.packedSize =
            context.cache->Find(task.length, crc, adler, task.level, job.packed.get(), space);
        if (job.packedSize != 0) {
            job.result = TaskResult::Stored;
            return;
        }
    }
    std::uint32_t read = 0;
    bool shortRead = false;
    job.packedSize = DeflateInPieces(job, space, &read, &shortRead);
    if (shortRead || (context.cache->enabled() && read != crc)) {
        job.result = TaskResult::ShortRead;
        return;
    }
    job.crc = read;
    if (job.packedSize == 0) {
        job.result = TaskResult::CompressFailed;
        return;
    }
    context.cache->Keep(task.length, read, task.level, job.packed.get(), job.packedSize);
    job.result = TaskResult::Stored;
}

}  // namespace

void RunTask(Job& job, const TaskContext& context, StreamCompressor& compressor) {
    const Task& task = job.task;
    job.packedSize = 0;
    if (CompressedInPieces(task)) {
        RunTaskInPieces(job, context);
        return;
    }
    if (task.in->ReadAt(job.raw.get(), task.length, task.offset) < task.length) {
        job.result = TaskResult::ShortRead;
        return;
    }
    job.crc = Crc32Of(job.raw.get(), task.length);
    const std::size_t space = CompressedBound(task.length);
    if (context.cache->enabled()) {
        job.packedSize =
            context.cache->Find(task.length, job.crc, Adler32Of(job.raw.get(), task.length),
                                task.level, job.packed.get(), space);
    }
    if (job.packedSize == 0) {
        job.packedSize =
            compressor.Compress(task.level, job.raw.get(), task.length, job.packed.get(), space);
        if (job.packedSize != 0)
            context.cache->Keep(task.length, job.crc, task.level, job.packed.get(), job.packedSize);
    }
    job.result = job.packedSize != 0 ? TaskResult::Stored : TaskResult::CompressFailed;
}

std::unique_ptr<Job> NewJob(Task&& task, BlockPool& pool) {
    auto job = std::make_unique<Job>();
    const std::size_t raw = CompressedInPieces(task) ? kPiece : task.length;
    job->raw = pool.Take(raw, &job->rawCapacity);
    job->packed = pool.Take(CompressedBound(task.length), &job->packedCapacity);
    if (!job->raw || !job->packed) {
        pool.Give(std::move(job->raw), job->rawCapacity);
        pool.Give(std::move(job->packed), job->packedCapacity);
        return nullptr;
    }
    job->task = std::move(task);
    return job;
}

}  // namespace fernhollow
