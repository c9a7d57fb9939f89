// The entries of the linked-in pack as a program of one's own serves them: found by path
// in the one shared index, checked against their CRC-32 once in the background after the
// start, and read in bounded pieces, so no answer holds a whole entry in memory.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pack/pack_archive.h"

namespace fernhollow {

class StoredSite {
  public:
    // One entry: its records (a whole file, or the parts of one), as the index states them.
    struct Entry {
        std::size_t from = 0;  // records [from, to) of the index
        std::size_t to = 0;
        std::uint64_t size = 0;  // the sum of the records' sizes
        std::uint32_t crc = 0;   // CRC-32 of the whole entry, from the stored ones
        // Under 2 GiB (what a reader may hand over) and every CRC text readable; an entry
        // that is not is answered as a damaged one without being read.
        bool servable = true;
        // One record whose zlib stream is shorter framed as gzip than the data: its stored
        // deflate data can go out as they are (once the check has passed).
        bool gzipForm = false;
        std::uint64_t gzipSize = 0;  // byte length of that gzip member
        std::size_t position = 0;    // the entry's place in the site's table
    };

    enum class Check : std::uint8_t { Pending, Good, Damaged };

    // The image stays the caller's, valid and unchanged while the object lives.
    StoredSite(const std::uint8_t* image, std::int32_t size);
    ~StoredSite();
    StoredSite(const StoredSite&) = delete;
    StoredSite& operator=(const StoredSite&) = delete;

    // Reads the index once (whichever thread comes first; the others wait for it). False
    // when the pack holds no records.
    bool Load();
    // Starts the background check of every entry; StopCheck (and the end) waits for it.
    void StartCheck();
    void StopCheck();
    // Whether the background check has been through every entry.
    bool CheckDone() const { return checkDone_.load(std::memory_order_acquire); }

    // The entry of path (site root included; either separator), or null. After Load.
    const Entry* Find(const std::u16string& path) const;

    Check StateOf(const Entry& entry) const;
    // Whether the entry's gzip form may be sent: it has one and its check passed with
    // every stream ending exactly where its record does.
    bool GzipUsable(const Entry& entry) const;
    // Records a check's result (good: every byte read and every CRC-32 matched; exact:
    // each stream also ended where its record does).
    void Note(const Entry& entry, bool good, bool exact);
    // Checks a pending entry now, reading it through buffer; its state afterwards. One
    // thread reads an entry for its check at a time: another that asks meanwhile (the
    // background check, or a range of the same entry) waits for that result instead of
    // inflating the entry again.
    Check CheckNow(const Entry& entry, std::uint8_t* buffer, std::size_t capacity);

    const IndexRecord& Record(std::size_t k) const;

    // Seek points of a record's stream, made as it is read from its start (by the check at
    // the start, or a whole answer): every kSeekSpacing bytes of a record of at least
    // twice that, the inflate state there and the CRC-32 of the bytes before it, so a
    // range far into a large record is inflated from the point before it rather than from
    // the record's start. About 40 KiB each; a record keeps each of its points once.
    static constexpr std::uint64_t kSeekSpacing = std::uint64_t{8} << 20;
    void AddSeekPoint(std::size_t record, std::uint64_t offset, std::uint32_t crc,
                      const void* stream) const;
    // Sets stream (an inflate stream, restarted) to the last point of record at or before
    // offset; false when there is none.
    bool RestoreSeekPoint(std::size_t record, std::uint64_t offset, void* stream, std::uint64_t* at,
                          std::uint32_t* crc) const;
    const std::uint8_t* image() const { return image_; }
    std::uint64_t imageSize() const { return static_cast<std::uint64_t>(imageSize_); }

  private:
    void BuildTable();
    Entry EntryFrom(std::size_t k) const;
    void CheckAll();

    const std::uint8_t* image_;
    std::int32_t imageSize_;
    std::once_flag loaded_;
    bool hasRecords_ = false;
    PackArchive* pack_ = nullptr;
    std::vector<Entry> entries_;
    std::vector<std::int32_t> entryOfRecord_;  // by first record: the entry's place, or -1
    std::unique_ptr<std::atomic<std::uint8_t>[]> checks_;
    std::mutex checkingMutex_;
    std::condition_variable checkingDone_;
    std::set<std::size_t> checking_;  // the places of the entries a CheckNow reads
    struct SeekPoint;
    struct SeekPointDeleter {
        void operator()(SeekPoint* point) const;
    };
    mutable std::mutex seekMutex_;
    mutable std::map<std::size_t, std::vector<std::unique_ptr<SeekPoint, SeekPointDeleter>>>
        seekPoints_;  // by record
    std::thread checker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> checkDone_{false};
};

// Reads one entry's bytes in order, inflating each record's stream into the caller's
// buffer. The last bytes of a record are handed out only after its stream has ended and
// its CRC-32 matched, so a writer that stops at the first failure never completes a wrong
// file.
class EntryReader {
  public:
    EntryReader(const StoredSite& site, const StoredSite::Entry& entry);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // The next at most capacity bytes: their count; 0 at the entry's end; -1 for a damaged
    // entry (a stream that fails, ends early or late, a CRC-32 that differs).
    std::int64_t Read(std::uint8_t* out, std::size_t capacity);
    // Passes over the next n bytes (before any Read): records wholly inside them without
    // inflating them, and from a seek point where one is near. False for a damaged entry.
    bool Skip(std::uint64_t n, std::uint8_t* buffer, std::size_t capacity);
    // Whether every stream read to its end finished exactly at its record's end.
    bool exact() const { return exact_; }

  private:
    bool Begin();
    bool FinishRecord();
    // A record that fits out whole, inflated in one call: its size, or -1 when damaged.
    std::int64_t ReadWholeRecord(std::uint8_t* out);

    const StoredSite& site_;
    const StoredSite::Entry& entry_;
    std::size_t record_;
    void* stream_ = nullptr;  // zlib's z_stream, while a record is open
    bool open_ = false;
    std::uint64_t left_ = 0;  // bytes of the open record still to come
    std::uint32_t crc_ = 0;   // CRC-32 of the open record's bytes so far
    std::uint64_t done_ = 0;  // bytes of the open record so far
    std::uint64_t lastPoint_ = 0;
    bool exact_ = true;
    bool failed_ = false;
};

// The deflate data of a zlib stream (its 2-byte header and Adler-32 trailer left off), or
// an empty span when the stream's header is not a plain one (no preset dictionary).
struct DeflateSpan {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};
DeflateSpan DeflateDataOf(const std::uint8_t* stream, std::size_t length);

// The 10-byte gzip header and the 8-byte trailer (CRC-32, size mod 2^32) around raw
// deflate data.
std::string GzipHeader();
std::string GzipTrailer(std::uint32_t crc, std::uint64_t size);

}  // namespace fernhollow
