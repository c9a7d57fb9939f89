#include "pack/shared_index.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace fernhollow {

namespace {

// The published index: set once, never replaced, so a reader needs no lock and no
// reference count; the holder frees it when the process exits.
std::atomic<const SharedIndex*> gPublished{nullptr};

struct PublishedHolder {
    ~PublishedHolder() { delete gPublished.exchange(nullptr); }
} gHolder;

}  // namespace

const SharedIndex* PublishedSharedIndex() {
    return gPublished.load(std::memory_order_acquire);
}

const SharedIndex* FindSharedIndex(const PackHeader& header, const std::uint8_t* indexStream) {
    const SharedIndex* shared = PublishedSharedIndex();
    if (shared == nullptr || std::memcmp(&shared->header, &header, sizeof header) != 0)
        return nullptr;
    if (header.indexSize != 0 &&
        std::memcmp(shared->indexStream.data(), indexStream, header.indexSize) != 0) {
        return nullptr;
    }
    return shared;
}

void PublishSharedIndex(const PackHeader& header, const std::uint8_t* indexStream,
                        const std::vector<PackEntry>& records, const EntryMap& keys,
                        std::uint64_t totalBytes) {
    if (PublishedSharedIndex() != nullptr)
        return;
    std::unique_ptr<SharedIndex> shared;
    try {
        shared = std::make_unique<SharedIndex>();
        shared->header = header;
        shared->indexStream.assign(indexStream, indexStream + header.indexSize);
        shared->records = records;
        shared->keys.AssignKeysOf(keys);
    } catch (const std::bad_alloc&) {
        return;  // nothing shared: every read stays a full one
    }
    shared->totalBytes = totalBytes;
    const SharedIndex* expected = nullptr;
    if (gPublished.compare_exchange_strong(expected, shared.get(), std::memory_order_acq_rel))
        (void)shared.release();  // another thread's index won otherwise; ours goes
}

}  // namespace fernhollow
