// Compressed streams kept in a folder between builds, so that a build which meets the
// same data again (an unchanged file of a site packed before) copies its stream instead
// of compressing it anew.
//
// A stream is kept under its data's CRC-32 and length in a subfolder named by everything
// else its bytes depend on: the compressor with its library's version, the level and the
// build's part size. It is used only when the kept file is whole and undamaged (its
// stream's length and CRC-32, stored with it, match) and the stream's own Adler-32 trailer
// matches the data at hand, so a damaged, cut or stale file, or another data of the same
// CRC-32 and length, is never taken: the data is compressed instead and the file written
// again. Nothing is ever removed from the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pack/stream_compressor.h"

namespace fernhollow {

class StreamCache {
  public:
    // No folder: Find never finds and Keep keeps nothing.
    StreamCache() = default;
    // Streams of `compressor` for a build with parts of partSize bytes, kept below `folder`
    // (created, with its subfolders, when the first stream is kept).
    StreamCache(std::u16string folder, Compressor compressor, std::int32_t partSize);

    bool enabled() const { return !folder_.empty(); }

    // Copies the stream kept for `size` bytes of data with CRC-32 `crc` and Adler-32 `adler`
    // at `level` into out[0, space); its length, or 0 when none can be used. Thread-safe.
    std::size_t Find(std::size_t size, std::uint32_t crc, std::uint32_t adler, std::int32_t level,
                     std::uint8_t* out, std::size_t space) const;

    // Keeps stream[0, length), the compressed form of data whose CRC-32 is `crc` and length
    // `size`, at `level`. Failures are silent: a stream not kept is compressed again next
    // time. Thread-safe.
    void Keep(std::size_t size, std::uint32_t crc, std::int32_t level, const std::uint8_t* stream,
              std::size_t length) const;

  private:
    std::u16string FolderFor(std::int32_t level) const;
    std::u16string PathFor(std::size_t size, std::uint32_t crc, std::int32_t level) const;

    std::u16string folder_;
    std::u16string kind_;  // compressor, version and part size: the subfolder's name stem
};

}  // namespace fernhollow
