// Reading and writing the zlib streams of a pack.
//
// Writing uses zlib's compress2, so pack bytes are exactly what zlib produces at each
// level. Reading uses libdeflate (several times less CPU on the server's per-request path)
// with the result rules of zlib's uncompress: the caller offers an output space; a stream
// that ends within it succeeds with its real length (shorter output is accepted), a
// damaged or truncated stream, or one that needs more space, fails. Bytes after the end
// of the stream are ignored, as uncompress ignores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fernhollow {

// Inflates the zlib stream in[0, inSize) into out[0, space). True on success, with the
// decompressed length in *outSize. `out` may be null only when space is 0.
bool InflateZlib(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t space,
                 std::size_t* outSize);

// An upper bound on what a zlib stream of inSize bytes can inflate to (deflate cannot
// exceed 1032:1). Offering more space than this never changes InflateZlib's result.
std::size_t MaxInflatedSize(std::size_t inSize);

// CRC-32 (ISO 3309 / ITU-T V.42) of the bytes, through libdeflate.
std::uint32_t Crc32Of(const std::uint8_t* data, std::size_t size);

// Adler-32 (the zlib trailer's checksum) of the bytes, through libdeflate.
std::uint32_t Adler32Of(const std::uint8_t* data, std::size_t size);

// The 8-digit lowercase hexadecimal text a record stores for a CRC-32.
std::u16string CrcText(std::uint32_t crc);

}  // namespace fernhollow
