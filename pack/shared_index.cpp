#include "shared_index.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace fernhollow {

namespace {

struct LastingImage {
    const std::uint8_t* image;
    std::int32_t size;
    std::int32_t declarations;
    std::shared_ptr<const SharedIndex> index;  // null until the first whole read
};

// Readers (every CatchPack of an image) take the lock shared; declaring, withdrawing and
// publishing are rare and take it alone. Both are never destroyed: a worker thread may
// still catch an image while the process exits.
std::shared_mutex& RegistryLock() {
    static auto* lock = new std::shared_mutex;
    return *lock;
}

std::vector<LastingImage>& Registry() {
    static auto* images = new std::vector<LastingImage>;
    return *images;
}

LastingImage* Lookup(const std::uint8_t* image, std::int32_t size) {
    std::vector<LastingImage>& images = Registry();
    const auto found = std::find_if(images.begin(), images.end(), [&](const LastingImage& held) {
        return held.image == image && held.size == size;
    });
    return found != images.end() ? &*found : nullptr;
}

}  // namespace

void ShareImageIndex(const std::uint8_t* image, std::int32_t size) {
    if (image == nullptr || size <= 0)
        return;
    std::unique_lock<std::shared_mutex> lock(RegistryLock());
    if (LastingImage* held = Lookup(image, size)) {
        ++held->declarations;
        return;
    }
    try {
        Registry().push_back(LastingImage{image, size, 1, nullptr});
    } catch (const std::bad_alloc&) {
        // not declared: every read of the image stays a full one
    }
}

void StopSharingImageIndex(const std::uint8_t* image, std::int32_t size) {
    std::shared_ptr<const SharedIndex> forgotten;  // released after the lock
    std::unique_lock<std::shared_mutex> lock(RegistryLock());
    LastingImage* held = Lookup(image, size);
    if (held == nullptr || --held->declarations > 0)
        return;
    forgotten = std::move(held->index);
    std::vector<LastingImage>& images = Registry();
    images.erase(images.begin() + (held - images.data()));
}

std::shared_ptr<const SharedIndex> FindSharedIndex(const std::uint8_t* image, std::int32_t size,
                                                   const PackHeader& header) {
    std::shared_lock<std::shared_mutex> lock(RegistryLock());
    const LastingImage* held = Lookup(image, size);
    if (held == nullptr || held->index == nullptr)
        return nullptr;
    const PackHeader& shared = held->index->header;
    if (shared.indexOffset != header.indexOffset || shared.entryCount != header.entryCount ||
        shared.indexSize != header.indexSize) {
        return nullptr;
    }
    return held->index;
}

bool AwaitsSharedIndex(const std::uint8_t* image, std::int32_t size) {
    std::shared_lock<std::shared_mutex> lock(RegistryLock());
    const LastingImage* held = Lookup(image, size);
    return held != nullptr && held->index == nullptr;
}

void PublishSharedIndex(const std::uint8_t* image, std::int32_t size,
                        std::shared_ptr<const SharedIndex> index) {
    std::unique_lock<std::shared_mutex> lock(RegistryLock());
    LastingImage* held = Lookup(image, size);
    if (held != nullptr && held->index == nullptr)
        held->index = std::move(index);
}

}  // namespace fernhollow
