/*
 * Turns a block of bytes into a zlib stream with either zlib or libdeflate, at a level checked
 * against the chosen library's range. Callers size the output with CompressedBound, then call
 * Compress, which reports each failure as length 0. The libdeflate compressors it allocates stay
 * with the object for reuse, so one object must not compress on two threads at once.
 */
#include "pack/stream_compressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace fernhollow {

namespace {

constexpr std::int32_t kZlibMaxLevel = 9;
constexpr std::int32_t kLibdeflateMaxLevel = 12;
constexpr std::int32_t kLibdeflateDefaultLevel = 6;

}  // namespace

std::int32_t MaxLevel(Compressor compressor) {
    return compressor == Compressor::Libdeflate ? kLibdeflateMaxLevel : kZlibMaxLevel;
}

bool LevelAccepted(Compressor compressor, std::int32_t level) {
    return level >= -1 && level <= MaxLevel(compressor);
}

// StreamCache puts this text in its folder names, so a change of library version leads to a
// different folder.
std::string CompressorVersion(Compressor compressor) {
    // Long records are compressed by zlib with either compressor (pack_build.cpp).
    std::string zlib = std::string("zlib-") + zlibVersion();
    if (compressor == Compressor::Libdeflate)
        return std::string("libdeflate-") + LIBDEFLATE_VERSION_STRING + "+" + zlib;
    return zlib;
}

std::size_t CompressedBound(std::size_t size) {
    const std::size_t zlibBound =
        size > std::numeric_limits<uLong>::max() ? size : compressBound(static_cast<uLong>(size));
    // The larger bound fits either library's output, as the caller does not say which one will
    // run.
    return std::max(zlibBound, libdeflate_zlib_compress_bound(nullptr, size));
}

StreamCompressor::~StreamCompressor() {
    for (libdeflate_compressor* c : libdeflate_) libdeflate_free_compressor(c);
}

std::size_t StreamCompressor::Compress(std::int32_t level, const std::uint8_t* in, std::size_t size,
                                       std::uint8_t* out, std::size_t space) {
    if (!LevelAccepted(compressor_, level))
        return 0;
    if (compressor_ == Compressor::Libdeflate) {
        // A reference, so the compressor allocated below stays in its slot; levels -1 and 6 share
        // slot 6.
        libdeflate_compressor*& c =
            libdeflate_[static_cast<std::size_t>(level == -1 ? kLibdeflateDefaultLevel : level)];
        if (c == nullptr)
            c = libdeflate_alloc_compressor(level == -1 ? kLibdeflateDefaultLevel : level);
        if (c == nullptr)
            return 0;
        std::uint8_t spare = 0;  // libdeflate wants an input pointer even for no input
        return libdeflate_zlib_compress(c, in != nullptr ? in : &spare, size, out, space);
    }
    if (size > std::numeric_limits<uLong>::max() || space > std::numeric_limits<uLong>::max())
        return 0;
    uLongf packed = static_cast<uLongf>(space);
    // zlib takes -1 as its own default level; too little space also ends here as 0.
    if (compress2(out, &packed, in, static_cast<uLong>(size), level) != Z_OK)
        return 0;
    return static_cast<std::size_t>(packed);
}

}  // namespace fernhollow
