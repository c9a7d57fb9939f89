/*
 * Reads byte ranges of a pack by offset, from a memory image or an open file. A non-null image
 * pointer selects the image path; otherwise reads go through the file. CopyTo shortens a range
 * that runs past the end, while Read refuses it and hands out a view or an owned block.
 */
#include "pack_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fernhollow {

PackSource PackSource::Image(const std::uint8_t* image, std::int32_t size) {
    PackSource source;
    source.image_ = image;
    source.size_ = static_cast<std::uint64_t>(std::max(size, 0));
    return source;
}

PackSource PackSource::OpenFile(const std::u16string& path) {
    PackSource source;
    source.file_ = OpenForReading(path, &source.size_);
    return source;
}

std::size_t PackSource::CopyTo(std::uint64_t offset, void* out, std::size_t length) const {
    if (offset >= size_)
        return 0;
    // With size 100, offset 90 and length 56 this is 10; the check above keeps the subtraction
    // from wrapping.
    const auto inside = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
    if (image_ == nullptr)
        return file_.ReadAt(out, inside, offset);
    std::memcpy(out, image_ + offset, inside);
    return inside;
}

SourceRead PackSource::Read(std::uint64_t offset, std::size_t length, SourceBytes* bytes) const {
    if (!Holds(offset, length))
        return SourceRead::Outside;
    if (image_ != nullptr) {
        bytes->data = image_ + offset;
        bytes->size = length;
        bytes->owned.reset();
        return SourceRead::Ok;
    }
    // At least one byte is requested, since malloc(0) may return null and would pass for NoMemory.
    bytes->owned.reset(static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(length, 1))));
    if (!bytes->owned)
        return SourceRead::NoMemory;
    bytes->data = bytes->owned.get();
    bytes->size = file_.ReadAt(bytes->owned.get(), length, offset);
    return bytes->size == 0 ? SourceRead::NothingRead : SourceRead::Ok;
}

}  // namespace fernhollow
