// The server's per-request pack work against its bare minimum, in CPU time per call.
//
// Library: NewPackArchive (quiet) + CatchPack over the image + OpenEntry + CloseEntry +
// FreePack, for each entry of the pack in turn. Anchor: the same image's index and the
// same entry inflated with libdeflate (one decompressor and buffers kept across calls).
//
//   bench_pack_request PACK [ROUNDS]
#include <libdeflate.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/pack_archive.h"

namespace {

using fernhollow::EntryHandle;
using fernhollow::PackArchive;

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::uint64_t Le(const unsigned char* p, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct Entry {
    std::u16string path;
    std::uint64_t start, end, size;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pack_request PACK [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(file)),
                                           std::istreambuf_iterator<char>());
    if (image.size() < fernhollow::kPackHeaderSize)
        return 1;
    const std::uint64_t indexOffset = Le(image.data(), 8);
    const std::uint64_t count = Le(image.data() + 8, 4);
    const std::uint64_t indexSize = Le(image.data() + 12, 4);
    if (indexOffset > image.size() || indexSize > image.size() - indexOffset)
        return 1;

    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    std::vector<unsigned char> index(count * fernhollow::kPackEntrySize);
    std::vector<Entry> entries;
    size_t got = 0;
    if (libdeflate_zlib_decompress(inflater, image.data() + indexOffset, indexSize, index.data(),
                                   index.size(), &got) != LIBDEFLATE_SUCCESS) {
        return 1;
    }
    std::uint64_t largest = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const unsigned char* r = index.data() + k * fernhollow::kPackEntrySize;
        Entry e{{}, Le(r, 8), Le(r + 8, 8), Le(r + 16, 8)};
        for (int i = 0; i < 512; ++i) {
            const auto unit = static_cast<char16_t>(Le(r + 48 + 2 * i, 2));
            if (unit == 0)
                break;
            e.path.push_back(unit);
        }
        if (e.start > e.end || e.end > image.size())
            return 1;
        largest = std::max(largest, e.size);
        entries.push_back(e);
    }

    // Library path, as the dispatcher runs it per request.
    std::uint64_t checksum = 0;
    double begin = CpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        for (const Entry& e : entries) {
            PackArchive* pack =
                fernhollow::NewPackArchive(nullptr, nullptr, fernhollow::kQuietErrors);
            pack->ops->CatchPack(pack, image.data(), static_cast<std::int32_t>(image.size()),
                                 fernhollow::kOnThisThread);
            EntryHandle* handle = pack->ops->OpenEntry(pack, e.path);
            if (!handle) {
                std::fprintf(stderr, "entry not found\n");
                return 1;
            }
            checksum += static_cast<std::uint64_t>(pack->ops->EntryHandleSize(pack, handle));
            pack->ops->CloseEntry(pack, handle);
            pack->ops->FreePack(pack);
        }
    }
    const double library = (CpuSeconds() - begin) / (rounds * static_cast<double>(count));

    // Of that, the open alone (object, index, key map), to show where the time goes.
    begin = CpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < entries.size(); ++k) {
            PackArchive* pack =
                fernhollow::NewPackArchive(nullptr, nullptr, fernhollow::kQuietErrors);
            pack->ops->CatchPack(pack, image.data(), static_cast<std::int32_t>(image.size()),
                                 fernhollow::kOnThisThread);
            pack->ops->FreePack(pack);
        }
    }
    const double open = (CpuSeconds() - begin) / (rounds * static_cast<double>(count));

    // Bare path: inflate the index and the entry.
    std::vector<unsigned char> records(count * fernhollow::kPackEntrySize);
    std::vector<unsigned char> data(largest);
    begin = CpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        for (const Entry& e : entries) {
            libdeflate_zlib_decompress(inflater, image.data() + indexOffset, indexSize,
                                       records.data(), records.size(), &got);
            libdeflate_zlib_decompress(inflater, image.data() + e.start, e.end - e.start,
                                       data.data(), e.size, &got);
            checksum -= got;
        }
    }
    const double bare = (CpuSeconds() - begin) / (rounds * static_cast<double>(count));
    begin = CpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < entries.size(); ++k) {
            libdeflate_zlib_decompress(inflater, image.data() + indexOffset, indexSize,
                                       records.data(), records.size(), &got);
        }
    }
    const double bareIndex = (CpuSeconds() - begin) / (rounds * static_cast<double>(count));
    libdeflate_free_decompressor(inflater);
    if (checksum != 0) {
        std::fprintf(stderr, "the two paths disagree on the entry sizes\n");
        return 1;
    }
    std::printf(
        "%llu entries, %d rounds: library %.1f us/call (open alone %.1f), bare inflate %.1f "
        "us/call (index alone %.1f)\n",
        static_cast<unsigned long long>(count), rounds, library * 1e6, open * 1e6, bare * 1e6,
        bareIndex * 1e6);
    std::printf("ratio %.3f\n", library / bare);
    return 0;
}
