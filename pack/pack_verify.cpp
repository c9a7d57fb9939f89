#include "pack/pack_verify.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "pack_internal.h"
#include "pack_source.h"
#include "zlib_stream.h"

namespace fernhollow {

namespace {

enum class Outcome : std::uint8_t { Good, Skipped, Outside, NoInflate, CrcMismatch, NothingRead };

// The piece size of the zlib path: what is read from the pack and inflated at a time.
constexpr std::size_t kPiece = std::size_t{256} * 1024;

// Inflates the stream at [start, start + length) of the source in pieces into at most
// `space` bytes, as InflateZlib would whole: the stream must end within the space; bytes
// after its end are ignored. The CRC-32 of the data goes to *crc.
Outcome InflateInPieces(const PackSource& source, std::uint64_t start, std::size_t length,
                        std::size_t space, std::uint32_t* crc) {
    std::vector<std::uint8_t> in(std::min(length, kPiece));
    std::vector<std::uint8_t> out(kPiece);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return Outcome::Skipped;
    std::size_t read = 0;
    std::size_t produced = 0;
    std::uint32_t running = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.avail_in == 0 && read < length) {
            const std::size_t want = std::min(in.size(), length - read);
            const std::size_t got = source.CopyTo(start + read, in.data(), want);
            if (got == 0) {
                inflateEnd(&z);
                return read == 0 ? Outcome::NothingRead : Outcome::NoInflate;
            }
            read += got;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        // One byte more than the space lets a stream that needs more be told apart.
        const std::size_t room = std::min(out.size(), space + 1 - produced);
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(room);
        const uInt inBefore = z.avail_in;
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = room - z.avail_out;
        produced += made;
        if (produced > space) {
            status = Z_DATA_ERROR;
            break;
        }
        running = libdeflate_crc32(running, out.data(), made);
        // No progress with all the input read: the stream is cut short.
        if (status == Z_BUF_ERROR ||
            (status == Z_OK && made == 0 && z.avail_in == inBefore && read >= length)) {
            status = Z_DATA_ERROR;
        }
    }
    inflateEnd(&z);
    if (status != Z_STREAM_END)
        return Outcome::NoInflate;
    *crc = running;
    return Outcome::Good;
}

// The record checked as ReadRecordData reads it for an extraction into memory.
Outcome CheckRecord(const PackSource& source, const IndexRecord& entry) {
    // Both lengths are signed 32-bit values; a record never holds 2 GiB or more.
    const auto n = static_cast<std::int32_t>(entry.endOffset - entry.startOffset);
    const auto u = static_cast<std::int32_t>(entry.unpackedSize);
    if (n <= 0 || u < 0)
        return Outcome::Skipped;
    const auto streamSize = static_cast<std::size_t>(n);
    if (!source.Holds(entry.startOffset, streamSize))
        return Outcome::Outside;
    // A stream cannot inflate past MaxInflatedSize, so a smaller space gives the same result.
    const std::size_t space = std::min(static_cast<std::size_t>(u), MaxInflatedSize(streamSize));
    std::uint32_t crc = 0;
    if (space > kWholeCheckLimit) {
        const Outcome outcome = InflateInPieces(source, entry.startOffset, streamSize, space, &crc);
        if (outcome != Outcome::Good)
            return outcome;
    } else {
        PackBytes data(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(space, 1))));
        if (!data)
            return Outcome::Skipped;
        SourceBytes stream;
        switch (source.Read(entry.startOffset, streamSize, &stream)) {
            case SourceRead::Ok:
                break;
            case SourceRead::NothingRead:
                return Outcome::NothingRead;
            case SourceRead::Outside:
            case SourceRead::NoMemory:
                return Outcome::Skipped;
        }
        std::size_t m = 0;
        if (!InflateZlib(stream.data, stream.size, data.get(), space, &m))
            return Outcome::NoInflate;
        crc = Crc32Of(data.get(), m);
    }
    return CrcText(crc) == PackEntryCrc(entry) ? Outcome::Good : Outcome::CrcMismatch;
}

}  // namespace

std::int32_t VerifyRecords(PackArchive* caller, std::int32_t jobs) {
    PackObject* pack = Object(caller);
    const EntryList::Records& entries = pack->entryList;
    if (entries.empty())
        return 0;
    const PackSource source = pack->packImage != nullptr
                                  ? PackSource::Image(pack->packImage, pack->packImageSize)
                                  : PackSource::OpenFile(pack->packPath);
    if (!source.valid())
        return 0;
    // Every record's outcome, filled by the workers, then reported here in order.
    std::vector<Outcome> outcomes(entries.size(), Outcome::Skipped);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t k = next.fetch_add(1); k < entries.size(); k = next.fetch_add(1)) {
            if (pack->stopRequested.load())
                return;
            outcomes[k] = CheckRecord(source, entries[k]);
        }
    };
    std::vector<std::thread> workers;
    for (std::int32_t j = 1; j < std::clamp(jobs, 1, 256); ++j) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads: the caller's own thread still works
        }
    }
    work();
    for (std::thread& worker : workers) worker.join();

    std::int32_t good = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::u16string path = PackEntryPath(entries[k]);
        switch (outcomes[k]) {
            case Outcome::Good:
                ++good;
                break;
            case Outcome::Skipped:
                break;
            case Outcome::Outside:
            case Outcome::NoInflate:
                ReportContinuable(pack, kMsgExtraction + path);
                break;
            case Outcome::CrcMismatch:
                ReportContinuable(pack, kMsgCrcMismatch + path);
                break;
            case Outcome::NothingRead:
                ReportFatal(pack, kMsgStreamRead);
        }
    }
    return good;
}

}  // namespace fernhollow
