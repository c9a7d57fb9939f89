// The server's per-request pack work against its bare minimum, in CPU time per call.
//
// Library: NewPackArchive (quiet) + CatchPack over the image + OpenEntry + CloseEntry +
// FreePack, for each entry of the pack in turn, the image declared lasting as the server
// declares its pack. Anchor: the same image's index and the same entry inflated with
// libdeflate (one decompressor and buffers kept across calls).
//
//   bench_pack_request PACK [ROUNDS]
//
// Sizes: the library's cost per call over packs of the same site with more entries (made
// by bench_pack_tree site DIR N), fetching the same entries from each (those outside
// bulk/), in interleaved rounds; the median of each pack's rounds, and its ratio to the
// first pack's.
//
//   bench_pack_request --sizes ROUNDS PACK...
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

struct LoadedPack {
    std::vector<unsigned char> image;
    std::uint64_t indexOffset = 0, count = 0, indexSize = 0, largest = 0;
    std::vector<Entry> entries;  // the entries fetched: all but those below bulk/
};

// The pack file's image and its entries, read with libdeflate; false for a damaged pack.
bool LoadPack(const char* path, libdeflate_decompressor* inflater, LoadedPack& pack) {
    std::ifstream file(path, std::ios::binary);
    pack.image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    const std::vector<unsigned char>& image = pack.image;
    if (image.size() < fernhollow::kPackHeaderSize)
        return false;
    pack.indexOffset = Le(image.data(), 8);
    pack.count = Le(image.data() + 8, 4);
    pack.indexSize = Le(image.data() + 12, 4);
    if (pack.indexOffset > image.size() || pack.indexSize > image.size() - pack.indexOffset)
        return false;
    std::vector<unsigned char> index(pack.count * fernhollow::kPackEntrySize);
    size_t got = 0;
    if (libdeflate_zlib_decompress(inflater, image.data() + pack.indexOffset, pack.indexSize,
                                   index.data(), index.size(), &got) != LIBDEFLATE_SUCCESS) {
        return false;
    }
    for (std::uint64_t k = 0; k < pack.count; ++k) {
        const unsigned char* r = index.data() + k * fernhollow::kPackEntrySize;
        Entry e{{}, Le(r, 8), Le(r + 8, 8), Le(r + 16, 8)};
        for (int i = 0; i < 512; ++i) {
            const auto unit = static_cast<char16_t>(Le(r + 48 + 2 * i, 2));
            if (unit == 0)
                break;
            e.path.push_back(unit);
        }
        if (e.start > e.end || e.end > image.size())
            return false;
        if (e.path.find(u"\\bulk\\") != std::u16string::npos)
            continue;
        pack.largest = std::max(pack.largest, e.size);
        pack.entries.push_back(e);
    }
    fernhollow::ShareImageIndex(pack.image.data(), static_cast<std::int32_t>(pack.image.size()));
    return true;
}

// One pass of the library path over the pack's entries, as the dispatcher runs it per
// request: CPU seconds per call, or a negative value when an entry is missing. Adds the
// entries' sizes to *checksum.
double LibraryPass(const LoadedPack& loaded, std::uint64_t* checksum) {
    const double begin = CpuSeconds();
    for (const Entry& e : loaded.entries) {
        PackArchive* pack = fernhollow::NewPackArchive(nullptr, nullptr, fernhollow::kQuietErrors);
        pack->ops->CatchPack(pack, loaded.image.data(),
                             static_cast<std::int32_t>(loaded.image.size()),
                             fernhollow::kOnThisThread);
        EntryHandle* handle = pack->ops->OpenEntry(pack, e.path);
        if (!handle) {
            std::fprintf(stderr, "entry not found\n");
            return -1;
        }
        *checksum += static_cast<std::uint64_t>(pack->ops->EntryHandleSize(pack, handle));
        pack->ops->CloseEntry(pack, handle);
        pack->ops->FreePack(pack);
    }
    return (CpuSeconds() - begin) / static_cast<double>(loaded.entries.size());
}

int Sizes(int rounds, int count, char** paths, libdeflate_decompressor* inflater) {
    std::vector<LoadedPack> packs(static_cast<std::size_t>(count));
    std::vector<std::vector<double>> perCall(packs.size());
    std::uint64_t checksum = 0;
    for (std::size_t p = 0; p < packs.size(); ++p) {
        if (!LoadPack(paths[p], inflater, packs[p]) || LibraryPass(packs[p], &checksum) < 0)
            return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t p = 0; p < packs.size(); ++p) {
            // Each round's figure: the best of a few passes, so one preemption does not
            // make a round.
            double best = 0;
            for (int pass = 0; pass < 20; ++pass) {
                const double t = LibraryPass(packs[p], &checksum);
                if (t < 0)
                    return 1;
                best = pass == 0 ? t : std::min(best, t);
            }
            perCall[p].push_back(best);
        }
    }
    double first = 0;
    for (std::size_t p = 0; p < packs.size(); ++p) {
        std::vector<double> sorted = perCall[p];
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        if (p == 0)
            first = median;
        std::printf("%llu entries (%zu fetched): %.2f us/call, ratio %.3f\n",
                    static_cast<unsigned long long>(packs[p].count), packs[p].entries.size(),
                    median * 1e6, median / first);
    }
    return checksum == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (argc >= 4 && std::string(argv[1]) == "--sizes") {
        const int result = Sizes(std::atoi(argv[2]), argc - 3, argv + 3, inflater);
        libdeflate_free_decompressor(inflater);
        return result;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_pack_request PACK [ROUNDS] | --sizes ROUNDS PACK...\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    LoadedPack loaded;
    if (!LoadPack(argv[1], inflater, loaded))
        return 1;
    const std::vector<unsigned char>& image = loaded.image;
    const std::uint64_t indexOffset = loaded.indexOffset;
    const std::uint64_t count = loaded.count;
    const std::uint64_t indexSize = loaded.indexSize;
    const std::uint64_t largest = loaded.largest;
    const std::vector<Entry>& entries = loaded.entries;
    size_t got = 0;

    // Library path, as the dispatcher runs it per request.
    std::uint64_t checksum = 0;
    double library = 0;
    for (int round = 0; round < rounds; ++round) library += LibraryPass(loaded, &checksum);
    library /= rounds;
    double begin = 0;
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
    const double open = (CpuSeconds() - begin) / (rounds * static_cast<double>(entries.size()));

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
    const double bare = (CpuSeconds() - begin) / (rounds * static_cast<double>(entries.size()));
    begin = CpuSeconds();
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < entries.size(); ++k) {
            libdeflate_zlib_decompress(inflater, image.data() + indexOffset, indexSize,
                                       records.data(), records.size(), &got);
        }
    }
    const double bareIndex =
        (CpuSeconds() - begin) / (rounds * static_cast<double>(entries.size()));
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
