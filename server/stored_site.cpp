/*
 * Serves entries straight from a pack image in memory and keeps a verdict on each. Load reads the
 * index once and BuildTable joins part records into entries; Find then maps a path to its entry,
 * so Load has to come first. An EntryReader inflates an entry's records in order into the caller's
 * buffer and checks size and CRC-32. CheckNow runs such a reader to its end and notes the result
 * in an atomic state, on the background thread or on a caller's. Readers of a long record also
 * share seek points, under their own mutex, so that a later range can start near its offset.
 */
#include "stored_site.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <span>
#include <utility>

#include "pack/pack_format.h"

namespace fernhollow {
namespace {

// An entry of more than this many bytes cannot be handed over by the pack's readers
// (a signed 32-bit size): it is never served, neither whole nor in part.
constexpr std::uint64_t kLargestEntry = 0x7FFFFFFF;
// The pieces the background check reads in.
constexpr std::size_t kCheckPiece = std::size_t{256} * 1024;
// gzip's fixed header and trailer around the deflate data.
constexpr std::uint64_t kGzipFraming = 18;

// Reads lower-case hex digits, highest first: "1a" gives 1, then 1 << 4 | 10 = 26. A capital
// letter gives nullopt, on which EntryFrom marks the entry as not servable and ReadWholeRecord
// fails.
std::optional<std::uint32_t> CrcValue(const IndexRecord& record) {
    std::uint32_t value = 0;
    for (const char16_t unit : record.crc) {
        std::uint32_t digit = 0;
        if (unit >= u'0' && unit <= u'9')
            digit = static_cast<std::uint32_t>(unit - u'0');
        else if (unit >= u'a' && unit <= u'f')
            digit = static_cast<std::uint32_t>(unit - u'a' + 10);
        else
            return std::nullopt;  // readers compare the text exactly: this one never matches
        value = value << 4 | digit;
    }
    return value;
}

z_stream* Stream(void* stream) {
    return static_cast<z_stream*>(stream);
}

// This thread's libdeflate decompressor, for records inflated whole (null when memory is
// short: those records are then read through zlib).
libdeflate_decompressor* Decompressor() {
    struct Held {
        libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
        Held() = default;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { libdeflate_free_decompressor(decompressor); }
    };
    // One per thread, because a decompressor must not be used by two threads at once; it is freed
    // when its thread ends.
    thread_local const Held held;
    return held.decompressor;
}

}  // namespace

// Strips the zlib wrapping, a 2-byte header and a 4-byte Adler-32, so a 100-byte stream yields 94
// bytes from offset 2. An empty span means the stream cannot be re-framed as gzip.
DeflateSpan DeflateDataOf(const std::uint8_t* stream, std::size_t length) {
    if (length < 6)
        return {};
    const unsigned cmf = stream[0];
    const unsigned flg = stream[1];
    // Method 8 is deflate, and the two header bytes read as one number must divide by 31: 0x78
    // 0x9C is 30876 = 31 * 996. Bit 0x20 announces a preset dictionary, which gzip has no way to
    // name.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0)
        return {};
    return {stream + 2, length - 6};
}

// The explicit length of 10 keeps the zero bytes; without it the string would end after the third
// byte.
std::string GzipHeader() {
    // Magic, deflate, no flags, no time, no extra flags, unknown system.
    return std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
}

// CRC-32, then the unpacked size modulo 2^32, both lowest byte first: a CRC of 0x12345678 goes out
// as 78 56 34 12.
std::string GzipTrailer(std::uint32_t crc, std::uint64_t size) {
    std::string trailer(8, '\0');
    const auto isize = static_cast<std::uint32_t>(size & 0xFFFFFFFFu);
    for (std::size_t i = 0; i < 4; ++i) {
        trailer[i] = static_cast<char>((crc >> (8 * i)) & 0xFFu);
        trailer[4 + i] = static_cast<char>((isize >> (8 * i)) & 0xFFu);
    }
    return trailer;
}

StoredSite::StoredSite(const std::uint8_t* image, std::int32_t size)
    : image_(image), imageSize_(size) {}

// The checker thread reads the index through pack_, so it has to be joined before the pack is
// freed.
StoredSite::~StoredSite() {
    StopCheck();
    if (pack_ != nullptr)
        pack_->ops->FreePack(pack_);
}

// Concurrent callers wait until the first has finished, so whoever returns from here sees the
// complete table. A load that failed is not tried again.
bool StoredSite::Load() {
    std::call_once(loaded_, [this] {
        pack_ = NewPackArchive(nullptr, nullptr, kQuietErrors);
        if (pack_ == nullptr)
            return;
        hasRecords_ = pack_->ops->CatchPack(pack_, image_, imageSize_, kOnThisThread) != 0;
        if (hasRecords_)
            BuildTable();
    });
    return hasRecords_;
}

const IndexRecord& StoredSite::Record(std::size_t k) const {
    return IndexRecords(pack_)[k];
}

// Builds the entry that starts at record k, covering records from up to but not including to:
// parts 1, 2 and 3 at k give to = k + 3. The size is the sum of the parts, and their CRC-32s are
// combined into that of the joined bytes without inflating anything.
StoredSite::Entry StoredSite::EntryFrom(std::size_t k) const {
    const std::span<const IndexRecord> list = IndexRecords(pack_);
    Entry entry;
    entry.from = k;
    entry.to = k + 1;
    // Parts 2, 3, ... of the same path follow part 1, as the in-memory extraction joins them.
    if (list[k].partNumber == 1) {
        while (entry.to < list.size() &&
               list[entry.to].partNumber == list[entry.to - 1].partNumber + 1 &&
               SamePackEntryPath(list[entry.to], list[k]))
            ++entry.to;
    }
    for (std::size_t r = entry.from; r < entry.to; ++r) {
        const std::optional<std::uint32_t> crc = CrcValue(list[r]);
        entry.size += list[r].unpackedSize;
        // Tested after every part, so the sum stops growing as soon as it passes the limit.
        if (!crc || entry.size > kLargestEntry) {
            entry.servable = false;
            return entry;
        }
        entry.crc = r == entry.from
                        ? *crc
                        : static_cast<std::uint32_t>(crc32_combine(
                              entry.crc, *crc, static_cast<z_off_t>(list[r].unpackedSize)));
    }
    const IndexRecord& first = list[k];
    // The gzip form wraps one record's deflate data as it lies in the image, so an entry of
    // several parts has none. It must also be smaller: 982 bytes of data make 1000 with the
    // framing, which pays only for an entry of more than 1000.
    if (entry.to == k + 1 && first.startOffset <= first.endOffset &&
        first.endOffset <= static_cast<std::uint64_t>(imageSize_)) {
        const DeflateSpan deflate =
            DeflateDataOf(image_ + first.startOffset,
                          static_cast<std::size_t>(first.endOffset - first.startOffset));
        if (deflate.data != nullptr && deflate.size + kGzipFraming < entry.size) {
            entry.gzipForm = true;
            entry.gzipSize = deflate.size + kGzipFraming;
        }
    }
    return entry;
}

// Fills entryOfRecord_, which gives a first record's place in entries_ and -1 for other records.
// Find returns pointers into entries_ and each entry's position indexes checks_, so the order must
// stay as built here.
void StoredSite::BuildTable() {
    const std::vector<std::int32_t> paths = IndexPathRecords(pack_);
    entryOfRecord_.assign(IndexRecords(pack_).size(), -1);
    entries_.reserve(paths.size());
    for (const std::int32_t record : paths) {
        const auto k = static_cast<std::size_t>(record);
        // A negative record turns into a huge index and is dropped by the same test; a record
        // listed twice keeps its first entry.
        if (k >= entryOfRecord_.size() || entryOfRecord_[k] >= 0)
            continue;
        Entry entry = EntryFrom(k);
        entry.position = entries_.size();
        entryOfRecord_[k] = static_cast<std::int32_t>(entry.position);
        entries_.push_back(entry);
    }
    checks_ = std::make_unique<std::atomic<std::uint8_t>[]>(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // An entry that cannot be served starts as Damaged, so CheckNow answers without reading
        // it.
        const auto state = entries_[i].servable ? Check::Pending : Check::Damaged;
        checks_[i].store(static_cast<std::uint8_t>(state), std::memory_order_relaxed);
    }
}

const StoredSite::Entry* StoredSite::Find(const std::u16string& path) const {
    if (!hasRecords_)
        return nullptr;
    const std::int32_t record = FindIndexPath(pack_, path);
    if (record < 0 || static_cast<std::size_t>(record) >= entryOfRecord_.size())
        return nullptr;
    const std::int32_t position = entryOfRecord_[static_cast<std::size_t>(record)];
    return position < 0 ? nullptr : &entries_[static_cast<std::size_t>(position)];
}

// The stored state: Pending, Good, Damaged, or 3 for good without gzip (a stream that did
// not end exactly at its record's end).
namespace {
constexpr std::uint8_t kGoodIdentityOnly = 3;
}

StoredSite::Check StoredSite::StateOf(const Entry& entry) const {
    const std::uint8_t state = checks_[entry.position].load(std::memory_order_acquire);
    return state == kGoodIdentityOnly ? Check::Good : static_cast<Check>(state);
}

// Only a plain Good will do: a pending entry may still prove damaged, and kGoodIdentityOnly means
// that the deflate data's length is not the one cut from the record.
bool StoredSite::GzipUsable(const Entry& entry) const {
    return entry.gzipForm && checks_[entry.position].load(std::memory_order_acquire) ==
                                 static_cast<std::uint8_t>(Check::Good);
}

// Only the first verdict counts: the exchange succeeds from Pending alone, so a later result
// leaves the state as it is.
void StoredSite::Note(const Entry& entry, bool good, bool exact) {
    const std::uint8_t state = !good   ? static_cast<std::uint8_t>(Check::Damaged)
                               : exact ? static_cast<std::uint8_t>(Check::Good)
                                       : kGoodIdentityOnly;
    std::uint8_t pending = static_cast<std::uint8_t>(Check::Pending);
    checks_[entry.position].compare_exchange_strong(pending, state, std::memory_order_acq_rel);
}

// Reads the entry to its end, using the buffer as scratch space, unless a verdict exists. Two
// threads never check the same entry together: the second waits and takes the first one's verdict.
// After a stop the answer can still be Pending.
StoredSite::Check StoredSite::CheckNow(const Entry& entry, std::uint8_t* buffer,
                                       std::size_t capacity) {
    if (StateOf(entry) != Check::Pending)
        return StateOf(entry);
    {
        std::unique_lock<std::mutex> lock(checkingMutex_);
        checkingDone_.wait(lock, [&] { return checking_.count(entry.position) == 0; });
        // Checked meanwhile, or stopped: that state is the answer.
        if (StateOf(entry) != Check::Pending || stop_.load(std::memory_order_relaxed))
            return StateOf(entry);
        checking_.insert(entry.position);
    }
    // Runs on leaving the function, after Note, so a woken waiter finds the verdict already
    // stored.
    struct Done {
        StoredSite& site;
        std::size_t position;
        ~Done() {
            {
                const std::lock_guard<std::mutex> lock(site.checkingMutex_);
                site.checking_.erase(position);
            }
            site.checkingDone_.notify_all();
        }
    } done{*this, entry.position};
    EntryReader reader(*this, entry);
    std::int64_t got = 0;
    while ((got = reader.Read(buffer, capacity)) > 0 && !stop_.load(std::memory_order_relaxed)) {
    }
    // A positive count means the stop flag ended the loop midway; that proves nothing about the
    // entry, so it stays Pending.
    if (got <= 0)
        Note(entry, got == 0, reader.exact());
    return StateOf(entry);
}

void StoredSite::CheckAll() {
    if (Load()) {
        const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kCheckPiece]);
        for (const Entry& entry : entries_) {
            if (stop_.load(std::memory_order_relaxed))
                return;
            CheckNow(entry, buffer.get(), kCheckPiece);
        }
    }
    // Also set when the load failed, as nothing is left to check then. A stop noticed before an
    // entry returns without setting it.
    checkDone_.store(true, std::memory_order_release);
}

void StoredSite::StartCheck() {
    if (!checker_.joinable())
        checker_ = std::thread([this] { CheckAll(); });
}

// May be called again: after the join the thread is no longer joinable, so the destructor's call
// does nothing more.
void StoredSite::StopCheck() {
    stop_.store(true, std::memory_order_relaxed);
    if (checker_.joinable())
        checker_.join();
}

// A copy of the inflate state after offset unpacked bytes of a record, with the CRC-32 of those
// bytes. The copied stream still points at its next input byte in the image, so the image has to
// stay where it is.
struct StoredSite::SeekPoint {
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
    z_stream state{};
};

void StoredSite::SeekPointDeleter::operator()(SeekPoint* point) const {
    inflateEnd(&point->state);
    delete point;
}

void StoredSite::AddSeekPoint(std::size_t record, std::uint64_t offset, std::uint32_t crc,
                              const void* stream) const {
    std::lock_guard<std::mutex> lock(seekMutex_);
    auto& points = seekPoints_[record];
    // Keeps each record's points in rising order of offset, on which RestoreSeekPoint's search
    // relies.
    if (!points.empty() && points.back()->offset >= offset)
        return;  // made already, by another reader of the record
    std::unique_ptr<SeekPoint, SeekPointDeleter> point(new SeekPoint);
    point->offset = offset;
    point->crc = crc;
    // inflateCopy takes its source as non-const; it only reads it.
    if (inflateCopy(&point->state, const_cast<z_stream*>(static_cast<const z_stream*>(stream))) !=
        Z_OK)
        return;  // inflateEnd passes over the state of a copy that failed
    points.push_back(std::move(point));
}

// Picks the last point at or before the offset: with points at 100 and 200, offset 150 resumes at
// 100 and offset 50 finds none. The caller must still read the bytes between the point and its
// offset.
bool StoredSite::RestoreSeekPoint(std::size_t record, std::uint64_t offset, void* stream,
                                  std::uint64_t* at, std::uint32_t* crc) const {
    std::lock_guard<std::mutex> lock(seekMutex_);
    const auto found = seekPoints_.find(record);
    if (found == seekPoints_.end())
        return false;
    const SeekPoint* best = nullptr;
    for (const auto& point : found->second) {
        if (point->offset <= offset)
            best = point.get();
    }
    if (best == nullptr)
        return false;
    z_stream* target = Stream(stream);
    // inflateCopy overwrites the target without freeing what it held, so the old state has to go
    // first.
    inflateEnd(target);
    if (inflateCopy(target, const_cast<z_stream*>(&best->state)) != Z_OK) {
        *target = z_stream{};
        inflateInit(target);
        return false;
    }
    *at = best->offset;
    *crc = best->crc;
    return true;
}

EntryReader::EntryReader(const StoredSite& site, const StoredSite::Entry& entry)
    : site_(site), entry_(entry), record_(entry.from) {}

EntryReader::~EntryReader() {
    if (stream_ != nullptr) {
        inflateEnd(Stream(stream_));
        delete Stream(stream_);
    }
}

// Opens record_ for zlib. The whole compressed range is handed over as one input, which is why it
// must fit the 32-bit avail_in; the stream made for the first record is reset for the later ones.
bool EntryReader::Begin() {
    const IndexRecord& record = site_.Record(record_);
    if (record.startOffset > record.endOffset || record.endOffset > site_.imageSize() ||
        record.endOffset - record.startOffset > UINT_MAX)
        return false;
    if (stream_ == nullptr) {
        stream_ = new z_stream{};
        if (inflateInit(Stream(stream_)) != Z_OK) {
            delete Stream(stream_);
            // Keeps the destructor from ending a stream that was never set up.
            stream_ = nullptr;
            return false;
        }
    } else if (inflateReset(Stream(stream_)) != Z_OK) {
        return false;
    }
    z_stream& z = *Stream(stream_);
    // zlib takes the input as non-const; it only reads it.
    z.next_in = const_cast<Bytef*>(site_.image() + record.startOffset);
    z.avail_in = static_cast<uInt>(record.endOffset - record.startOffset);
    left_ = record.unpackedSize;
    crc_ = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    done_ = 0;
    lastPoint_ = 0;
    open_ = true;
    return true;
}

// The open record's bytes are all out: its stream must end now, and its CRC-32 match.
bool EntryReader::FinishRecord() {
    z_stream& z = *Stream(stream_);
    // Room for one byte that must stay unused: a stream that fills it holds more data than its
    // record says.
    Bytef spare = 0;
    z.next_out = &spare;
    z.avail_out = 1;
    const int result = inflate(&z, Z_FINISH);
    if (result != Z_STREAM_END || z.avail_out != 1)
        return false;
    // Bytes after the stream's end do not harm the unpacked data, but they spoil the gzip form. If
    // a 100-byte record's stream ends after 96 bytes, DeflateDataOf cuts 94 bytes, 4 more than the
    // real deflate data.
    if (z.avail_in != 0)
        exact_ = false;
    const IndexRecord& record = site_.Record(record_);
    std::uint32_t stored = 0;
    for (const char16_t unit : record.crc)
        stored =
            stored << 4 | static_cast<std::uint32_t>(unit <= u'9' ? unit - u'0' : unit - u'a' + 10);
    if (stored != crc_)
        return false;
    open_ = false;
    ++record_;
    return true;
}

// Moves n bytes ahead. With records of 100 and 200 bytes and n = 150, the first is passed over
// unread and the second is opened and read for 50 bytes, or for fewer from a seek point. Skipping
// to exactly the entry's end succeeds, and going past it fails.
bool EntryReader::Skip(std::uint64_t n, std::uint8_t* buffer, std::size_t capacity) {
    while (n > 0 && !failed_) {
        if (!open_) {
            if (record_ >= entry_.to)
                return false;
            const std::uint64_t size = site_.Record(record_).unpackedSize;
            if (size <= n) {  // a range relies on the check at the start for this record
                n -= size;
                ++record_;
                continue;
            }
            if (!Begin())
                return false;
            std::uint64_t at = 0;
            std::uint32_t crc = 0;
            if (site_.RestoreSeekPoint(record_, n, stream_, &at, &crc)) {
                done_ = at;
                lastPoint_ = at;
                left_ -= at;
                // Carrying on from the point's CRC-32 lets FinishRecord still check the record as
                // a whole.
                crc_ = crc;
                n -= at;
                continue;
            }
        }
        const std::int64_t got =
            Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, n)));
        if (got <= 0)
            return false;
        n -= static_cast<std::uint64_t>(got);
    }
    return !failed_;
}

// The caller makes sure that out holds unpackedSize bytes and that a decompressor exists. The
// record counts as read only when size and CRC-32 both match; on -1, record_ stays on it.
std::int64_t EntryReader::ReadWholeRecord(std::uint8_t* out) {
    const IndexRecord& record = site_.Record(record_);
    if (record.startOffset > record.endOffset || record.endOffset > site_.imageSize())
        return -1;
    const auto size = static_cast<std::size_t>(record.unpackedSize);
    std::size_t in = 0;
    std::size_t produced = 0;
    if (libdeflate_zlib_decompress_ex(
            Decompressor(), site_.image() + record.startOffset,
            static_cast<std::size_t>(record.endOffset - record.startOffset), out, size, &in,
            &produced) != LIBDEFLATE_SUCCESS ||
        produced != size)
        return -1;
    const std::optional<std::uint32_t> stored = CrcValue(record);
    if (!stored || libdeflate_crc32(0, out, size) != *stored)
        return -1;
    if (in != record.endOffset - record.startOffset)
        exact_ = false;
    ++record_;
    return static_cast<std::int64_t>(size);
}

// Returns at most capacity bytes from a single record, 0 at the entry's end and -1 on damage, then
// -1 for good. capacity must be at least 1, since a return of 0 is taken as the end.
std::int64_t EntryReader::Read(std::uint8_t* out, std::size_t capacity) {
    if (failed_)
        return -1;
    while (record_ < entry_.to) {
        // A record that fits whole goes through libdeflate in one call (several times less
        // CPU than zlib's inflate in pieces): the small files of a site.
        if (!open_ && site_.Record(record_).unpackedSize <= capacity && Decompressor() != nullptr) {
            const std::int64_t got = ReadWholeRecord(out);
            if (got < 0)
                break;
            // An empty record is passed over here, because returning its 0 would end the entry
            // early.
            if (got == 0)
                continue;
            return got;
        }
        if (!open_ && !Begin())
            break;
        if (left_ == 0) {
            if (!FinishRecord())
                break;
            continue;
        }
        z_stream& z = *Stream(stream_);
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(left_, std::min<std::size_t>(capacity, UINT_MAX)));
        z.next_out = out;
        z.avail_out = static_cast<uInt>(want);
        // When the input runs out, inflate reports an error instead of Z_OK, so the loop cannot
        // spin; the space left in out then marks the failure.
        while (z.avail_out != 0) {
            const int result = inflate(&z, Z_NO_FLUSH);
            if (result == Z_STREAM_END && z.avail_out != 0)
                break;  // shorter than its record says
            if (result != Z_OK && result != Z_STREAM_END)
                break;
        }
        if (z.avail_out != 0)
            break;
        crc_ = static_cast<std::uint32_t>(crc32(crc_, out, static_cast<uInt>(want)));
        left_ -= want;
        done_ += want;
        // done_ + left_ is the record's full size, so records under two spacings get no points.
        // One of three spacings, read in pieces that divide a spacing, gets points after the first
        // and second, but none at its end.
        if (left_ > 0 && done_ + left_ >= 2 * StoredSite::kSeekSpacing &&
            done_ - lastPoint_ >= StoredSite::kSeekSpacing) {
            site_.AddSeekPoint(record_, done_, crc_, stream_);
            lastPoint_ = done_;
        }
        // A record's last bytes wait for its stream's end and CRC-32.
        if (left_ == 0 && !FinishRecord())
            break;
        return static_cast<std::int64_t>(want);
    }
    // A break above leaves record_ on the failed record, so only a fully read entry gets 0 here.
    if (record_ >= entry_.to)
        return 0;
    failed_ = true;
    return -1;
}

}  // namespace fernhollow
