// Where the bytes of a pack are read from: a caller's image in memory, or an open pack
// file read at offsets. Opening and extraction read through it alike, and it keeps the
// one bounds rule of every read: nothing outside the image or file is ever touched
// (docs/pack-format.md, "How the library reads a pack").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pack/pack_archive.h"
#include "platform/file_system.h"

namespace fernhollow {

// Bytes read from a source: a view of the image's own bytes, or a block holding what
// the file delivered (which may be fewer than asked for, at a file that shrank).
struct SourceBytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    PackBytes owned;  // the block behind data for a file source; null for an image
};

enum class SourceRead {
    Ok,           // *bytes holds the range (for a file: what was read, at least 1 byte)
    Outside,      // the range does not lie inside the source; nothing was read
    NoMemory,     // no block for the bytes of a file source
    NothingRead,  // a file source delivered not a single byte
};

class PackSource {
  public:
    // The `size` bytes at `image` (the caller's; they must outlive the source). A
    // negative size counts as 0.
    static PackSource Image(const std::uint8_t* image, std::int32_t size);
    // The pack file at `path`; invalid when it cannot be opened as a regular file.
    static PackSource OpenFile(const std::u16string& path);

    bool valid() const { return image_ != nullptr || file_.valid(); }
    bool isImage() const { return image_ != nullptr; }
    // The image's size, or the file's length when it was opened.
    std::uint64_t size() const { return size_; }

    // Whether [offset, offset + length) lies inside the source whole.
    bool Holds(std::uint64_t offset, std::size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // Copies the bytes of [offset, offset + length) that lie inside the source to `out`;
    // the number copied (from a file: the number read).
    std::size_t CopyTo(std::uint64_t offset, void* out, std::size_t length) const;

    // The bytes of [offset, offset + length), which must lie inside the source whole.
    SourceRead Read(std::uint64_t offset, std::size_t length, SourceBytes* bytes) const;

  private:
    const std::uint8_t* image_ = nullptr;
    File file_;
    std::uint64_t size_ = 0;
};

}  // namespace fernhollow
