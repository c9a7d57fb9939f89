#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "pack_layout.h"
#include "platform/path_text.h"

namespace fernhollow {

namespace {

// The fields a record in memory and its image in the index share, copied either way.
template <typename From, typename To>
void CopySharedFields(const From& from, To& to) {
    to.startOffset = from.startOffset;
    to.endOffset = from.endOffset;
    to.unpackedSize = from.unpackedSize;
    to.partNumber = from.partNumber;
    to.selected = from.selected;
    std::copy_n(from.crc, kPackCrcUnits, to.crc);
}

// The record of `entry`, its path not yet set.
IndexRecord RecordOf(const PackEntry& entry) {
    IndexRecord record{};
    CopySharedFields(entry, record);
    record.path = nullptr;
    return record;
}

}  // namespace

const EntryList::Records EntryList::kNoRecords;

void EntryList::CoverMark(std::size_t k) {
    if (markFrom_ == markTo_) {
        markFrom_ = k;
        markTo_ = k + 1;
    } else {
        markFrom_ = std::min(markFrom_, k);
        markTo_ = std::max(markTo_, k + 1);
    }
}

IndexRecord& EntryList::Edit(std::size_t k) {
    // The caller may set a mark: the span covers the record whatever it writes.
    CoverMark(k);
    return block_.Edit().records[k];
}

void EntryList::clear() {
    block_.reset();
    markFrom_ = markTo_ = 0;
}

bool EntryList::AssignImages(PackBytes images, std::size_t count) {
    return ReadImages(images.get(), count);
}

bool EntryList::ReadImages(const std::uint8_t* images, std::size_t count) {
    clear();
    Block block;
    std::u16string text;  // every path and its terminating zero, in index order
    try {
        block.records.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            PackEntry entry;
            std::memcpy(&entry, images + k * kPackEntrySize, sizeof entry);
            text.append(entry.path, BoundedLength(entry.path, kPackPathUnits));
            text.push_back(0);
            block.records.push_back(RecordOf(entry));
            // A pack may carry marks of its own (the field is 0 in every pack a build writes).
            if (entry.selected != 0)
                CoverMark(k);
        }
        PackBytes paths(
            static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(text.size(), 1) * 2)));
        if (!paths)
            throw std::bad_alloc();
        std::copy(text.begin(), text.end(), reinterpret_cast<char16_t*>(paths.get()));
        const auto* path = reinterpret_cast<const char16_t*>(paths.get());
        for (IndexRecord& record : block.records) {
            record.path = path;
            path += BoundedLength(path, kPackPathUnits) + 1;
        }
        // A control block that cannot be had frees the text through the deleter.
        block.paths =
            std::shared_ptr<char16_t>(reinterpret_cast<char16_t*>(paths.release()), FreeDeleter());
        block_.Assign(std::move(block));
    } catch (const std::bad_alloc&) {
        markFrom_ = markTo_ = 0;
        return false;
    }
    return true;
}

PackBytes EntryList::Images() const {
    const Records& list = records();
    PackBytes images(static_cast<std::uint8_t*>(
        std::malloc(std::max<std::size_t>(list.size(), 1) * kPackEntrySize)));
    if (!images)
        return images;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const IndexRecord& record = list[k];
        PackEntry entry{};
        CopySharedFields(record, entry);
        std::copy_n(record.path, BoundedLength(record.path, kPackPathUnits), entry.path);
        std::memcpy(images.get() + k * kPackEntrySize, &entry, sizeof entry);
    }
    return images;
}

void EntryList::Refer(std::shared_ptr<const Block> records) {
    block_.Refer(std::move(records));
    markFrom_ = markTo_ = 0;
}

void EntryList::MarksClearedIn(std::size_t from, std::size_t to) {
    if (from <= markFrom_ && markTo_ <= to)
        markFrom_ = markTo_ = 0;
}

}  // namespace fernhollow
