// The anchor of `fernpack verify`: the same streams inflated by a bare loop of
// libdeflate calls, nothing else. Reads the whole pack, inflates the index, then every
// record's stream into one reused buffer. Prints the records and bytes it inflated.
#include <libdeflate.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "pack/pack_format.h"

namespace {

// Reads width bytes as a little-endian number, starting from the last, most significant one: the
// bytes 34 12 (hex) with width 2 give 0x12, then 0x1234.
std::uint64_t Le(const unsigned char* p, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_pack_inflate PACK\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    // The file was opened at its end, so tellg gives its size. It gives -1 when the open failed,
    // which becomes an empty buffer, and the stream test below then ends the run.
    std::vector<unsigned char> pack(static_cast<size_t>(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
    if (!file)
        return 1;
    // The header fields are read straight from the buffer, so a shorter pack has to stop here.
    if (pack.size() < fernhollow::kPackHeaderSize)
        return 1;
    const std::uint64_t indexOffset = Le(pack.data(), 8);
    const std::uint64_t count = Le(pack.data() + 8, 4);
    const std::uint64_t indexSize = Le(pack.data() + 12, 4);
    // Subtracting after the first test avoids a sum that could wrap round for a huge indexOffset.
    if (indexOffset > pack.size() || indexSize > pack.size() - indexOffset)
        return 1;

    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    // Entries have a fixed size, so the count alone gives the room the inflated index needs.
    std::vector<unsigned char> index(count * fernhollow::kPackEntrySize);
    size_t got = 0;
    if (libdeflate_zlib_decompress(inflater, pack.data() + indexOffset, indexSize, index.data(),
                                   index.size(), &got) != LIBDEFLATE_SUCCESS) {
        return 1;
    }
    std::vector<unsigned char> out;
    std::uint64_t bytes = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const unsigned char* record = index.data() + k * fernhollow::kPackEntrySize;
        const std::uint64_t start = Le(record, 8), end = Le(record + 8, 8);
        const std::uint64_t size = Le(record + 16, 8);
        if (start > end || end > pack.size())
            return 1;
        // The buffer only grows, so later records that fit cause no new allocation.
        if (out.size() < size)
            out.resize(size);
        // size is the room offered; a stream that inflates to more fails, and got receives the
        // length actually written.
        if (libdeflate_zlib_decompress(inflater, pack.data() + start, end - start, out.data(), size,
                                       &got) != LIBDEFLATE_SUCCESS) {
            return 1;
        }
        // The total covers the records' inflated data, not the index.
        bytes += got;
    }
    libdeflate_free_decompressor(inflater);
    std::printf("%llu records, %llu bytes\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(bytes));
    return 0;
}
