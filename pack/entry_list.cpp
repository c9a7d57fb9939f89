#include <algorithm>
#include <utility>

#include "pack_layout.h"

namespace fernhollow {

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

PackEntry& EntryList::Edit(std::size_t k) {
    // The caller may set a mark: the span covers the record whatever it writes.
    CoverMark(k);
    return block_.Edit()[k];
}

void EntryList::push_back(const PackEntry& entry) {
    Records& records = block_.Edit();
    records.push_back(entry);
    if (entry.selected != 0)
        CoverMark(records.size() - 1);
}

void EntryList::reserve(std::size_t count) {
    block_.Edit().reserve(count);
}

void EntryList::clear() {
    block_.reset();
    markFrom_ = markTo_ = 0;
}

void EntryList::Assign(Records records) {
    markFrom_ = markTo_ = 0;
    // A pack may carry marks of its own (the field is 0 in every pack a build writes).
    for (std::size_t k = 0; k < records.size(); ++k) {
        if (records[k].selected != 0)
            CoverMark(k);
    }
    block_.Assign(std::move(records));
}

void EntryList::Refer(std::shared_ptr<const Records> records) {
    block_.Refer(std::move(records));
    markFrom_ = markTo_ = 0;
}

void EntryList::MarksClearedIn(std::size_t from, std::size_t to) {
    if (from <= markFrom_ && markTo_ <= to)
        markFrom_ = markTo_ = 0;
}

}  // namespace fernhollow
