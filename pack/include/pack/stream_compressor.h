// Writing the zlib streams of a pack: each record's data, and the index, compressed into
// one complete zlib stream (header, deflate data, Adler-32) by one of two compressors.
//
// zlib's compress2 gives exactly zlib's bytes at each level (0-9, -1 its default); it is
// what the pack object uses unless told otherwise, so AddFolder's level means what zlib
// makes of it. libdeflate writes the same format, usually smaller and several times
// faster at the high levels, at levels 0-12 (-1 taken as 6). Either result is read by
// every reader of the format; only the bytes differ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct libdeflate_compressor;

namespace fernhollow {

enum class Compressor : std::int32_t { Zlib = 0, Libdeflate = 1 };

// The highest level a compressor accepts (the lowest is -1 for both).
std::int32_t MaxLevel(Compressor compressor);

// Whether `level` is one the compressor accepts.
bool LevelAccepted(Compressor compressor, std::int32_t level);

// The compressor's name and the version of its library, and zlib's for libdeflate (whose
// builds compress long records with zlib), e.g. "libdeflate-1.14+zlib-1.2.13": what a kept
// stream depends on besides the data, the level and the part size.
std::string CompressorVersion(Compressor compressor);

// The space StreamCompressor::Compress needs at most for `size` bytes of input, for either
// compressor.
std::size_t CompressedBound(std::size_t size);

// Compresses data into zlib streams with one compressor. Holds libdeflate's compressors
// (made on first use of each level: making one costs more than compressing a small file),
// so one object serves one thread at a time; each worker thread owns one of its own.
class StreamCompressor {
  public:
    explicit StreamCompressor(Compressor compressor) : compressor_(compressor) {}
    StreamCompressor(const StreamCompressor&) = delete;
    StreamCompressor& operator=(const StreamCompressor&) = delete;
    ~StreamCompressor();

    // Compresses in[0, size) at `level` into out[0, space) as one zlib stream; the stream's
    // length, or 0 when the level is not accepted, memory is short or the stream does not
    // fit.
    std::size_t Compress(std::int32_t level, const std::uint8_t* in, std::size_t size,
                         std::uint8_t* out, std::size_t space);

  private:
    Compressor compressor_;
    std::array<libdeflate_compressor*, 13> libdeflate_{};  // by level, 0 to 12
};

}  // namespace fernhollow
