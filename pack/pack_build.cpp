// Building packs: the writer of CreatePack and CreatePackSelected, and the build-list marks.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "pack/pack_internal.h"
#include "pack/zlib_stream.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

constexpr std::int64_t kMiB = 1048576;

// Allocates both work buffers, stepping down from memoryMB as the build's rule says.
void AllocateWorkBuffers(PackArchive* pack, std::int32_t memoryMB) {
    std::int64_t counter = std::int64_t{memoryMB} + 100;
    pack->rawBuffer.reset();
    pack->packedBuffer.reset();
    while (!pack->rawBuffer || !pack->packedBuffer) {
        if (counter < 10)
            ReportFatal(pack, kMsgBuildNoMemory);
        pack->rawBuffer.reset();
        pack->packedBuffer.reset();
        counter -= counter >= 100 ? 100 : 10;
        const std::int64_t size = counter * kMiB;
        // The compressed buffer holds compressBound(size); both stay below 2 GiB.
        if (size <= 0 || size > std::numeric_limits<std::int32_t>::max())
            continue;
        const uLong bound = compressBound(static_cast<uLong>(size));
        if (bound > static_cast<uLong>(std::numeric_limits<std::int32_t>::max()))
            continue;
        pack->bufferSize = static_cast<std::int32_t>(size);
        pack->rawBuffer.reset(
            static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size))));
        pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
    }
}

struct BuildState {
    PackArchive* pack;
    File* out;
    bool writeFailed = false;
};

// Compresses `size` bytes of rawBuffer at `level` into packedBuffer (space: compressBound,
// so every readable file fits) and appends the record and its stream. False when zlib
// refused (a level it does not accept).
bool StoreRecord(BuildState& state, const SourceFile& file, std::size_t size,
                 std::uint32_t partNumber) {
    PackArchive* pack = state.pack;
    uLongf packedSize = compressBound(static_cast<uLong>(size));
    if (compress2(pack->packedBuffer.get(), &packedSize, pack->rawBuffer.get(),
                  static_cast<uLong>(size), file.level) != Z_OK) {
        return false;
    }
    PackEntry entry{};
    const std::uint64_t start = pack->packOffset.load();
    entry.startOffset = start;
    entry.endOffset = start + packedSize;
    entry.unpackedSize = size;
    entry.partNumber = partNumber;
    entry.selected = 0;
    const std::u16string crc = CrcText(
        static_cast<std::uint32_t>(crc32(0L, pack->rawBuffer.get(), static_cast<uInt>(size))));
    std::copy_n(crc.data(), kPackCrcUnits, entry.crc);
    const std::u16string source = SourcePath(file);
    const auto cut =
        std::min(source.size(), static_cast<std::size_t>(std::max(file.prefixLength, 0)));
    std::copy(source.begin() + static_cast<std::ptrdiff_t>(cut), source.end(), entry.path);
    pack->entryList.push_back(entry);

    if (!state.out->Write(pack->packedBuffer.get(), packedSize))
        state.writeFailed = true;
    pack->packOffset.store(start + packedSize);
    pack->totalBytes.fetch_add(size);
    if (pack->progressCallback != nullptr) {
        pack->progressCallback(static_cast<float>(static_cast<double>(pack->totalBytes.load()) *
                                                  pack->percentScale.load()),
                               pack->packOffset.load());
    }
    return true;
}

// Stores one source file: one record below bufferSize, parts of bufferSize otherwise.
// False when ResetPack asked the build to end.
bool StoreFile(BuildState& state, const SourceFile& file) {
    PackArchive* pack = state.pack;
    const std::u16string path = SourcePath(file);
    std::uint64_t size = 0;
    const File in = OpenForReading(path, &size);
    if (!in.valid()) {
        NoteUnreadSource(pack, path);  // skipped without a message of the reporter
        return true;
    }
    const auto bufferSize = static_cast<std::uint64_t>(pack->bufferSize);
    if (size < bufferSize) {
        if (in.ReadAt(pack->rawBuffer.get(), size, 0) < size) {
            ReportFatal(pack, kMsgReadWholeFile + path);
        }
        if (!StoreRecord(state, file, size, 0))
            ReportContinuable(pack, kMsgCompressWholeFile + path);
        return true;
    }
    std::uint32_t part = 1;
    std::uint64_t chunk = bufferSize;
    std::uint64_t remaining = size;
    std::uint64_t done = 0;
    while (done < size) {
        if (pack->stopRequested.load())
            return false;
        if (in.ReadAt(pack->rawBuffer.get(), chunk, done) < chunk) {
            ReportContinuable(pack, kMsgReadPart + path);
            break;
        }
        if (!StoreRecord(state, file, chunk, part)) {
            ReportContinuable(pack, kMsgCompressPart + path);
            break;
        }
        done += chunk;
        remaining -= chunk;
        if (remaining < chunk)
            chunk = remaining;
        ++part;
    }
    return true;
}

// Stores every wanted build-list file, yielding after each. False when ResetPack asked
// the build to end.
bool WriteRecords(BuildState& state, std::int32_t allFiles) {
    PackArchive* pack = state.pack;
    for (const SourceFile& file : pack->buildList) {
        if (pack->stopRequested.load())
            return false;
        if (allFiles == 0 && file.selected == 0)
            continue;
        if (!StoreFile(state, file))
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Makes rawBuffer hold the n bytes of the index and packedBuffer its compressed bound.
void GrowBuffersForIndex(PackArchive* pack, std::size_t n, uLong bound) {
    if (n > static_cast<std::size_t>(pack->bufferSize)) {
        pack->rawBuffer.reset(static_cast<std::uint8_t*>(std::malloc(n)));
        pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
        if (!pack->rawBuffer || !pack->packedBuffer)
            ReportFatal(pack, kMsgBuildNoMemory);
        // packedBuffer was sized for bufferSize; it must hold the index's bound.
    } else if (bound > compressBound(static_cast<uLong>(pack->bufferSize))) {
        pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
        if (!pack->packedBuffer)
            ReportFatal(pack, kMsgBuildNoMemory);
    }
}

// Appends the index (the records compressed at kPackIndexLevel) and fills the header's index
// fields. No records, or an index zlib refuses, leave indexSize 0 and write nothing.
void WriteIndex(BuildState& state, PackHeader& header) {
    PackArchive* pack = state.pack;
    header.indexOffset = pack->packOffset.load();
    if (pack->entryList.size() > kMaxPackEntries)
        ReportFatal(pack, kMsgBuildNoMemory);
    header.entryCount = static_cast<std::uint32_t>(pack->entryList.size());
    if (header.entryCount == 0)
        return;
    const std::size_t n = std::size_t{header.entryCount} * kPackEntrySize;
    const uLong bound = compressBound(static_cast<uLong>(n));
    GrowBuffersForIndex(pack, n, bound);
    std::memcpy(pack->rawBuffer.get(), pack->entryList.data(), n);
    uLongf indexSize = bound;
    if (compress2(pack->packedBuffer.get(), &indexSize, pack->rawBuffer.get(),
                  static_cast<uLong>(n), kPackIndexLevel) != Z_OK) {
        return;
    }
    if (!state.out->Write(pack->packedBuffer.get(), indexSize))
        state.writeFailed = true;
    pack->packOffset.store(pack->packOffset.load() + indexSize);
    header.indexSize = static_cast<std::uint32_t>(indexSize);
}

// Writes the pack file: placeholder header, records, index, then the real header over
// the placeholder. A file that cannot be created writes nothing (packOffset stays at
// kPackHeaderSize);
// one that did not reach the disk whole is removed. False when ResetPack ended the build.
bool WritePackFile(PackArchive* pack, const BuildRequest& request) {
    pack->packFile = CreateReplacing(request.packName);
    if (!pack->packFile.valid())
        return true;
    BuildState state{pack, &pack->packFile};
    const PackHeader placeholder{};
    if (!state.out->Write(&placeholder, sizeof placeholder))
        state.writeFailed = true;
    if (!WriteRecords(state, request.allFiles))
        return false;
    PackHeader header{};
    WriteIndex(state, header);
    if (!state.out->WriteAt(&header, sizeof header, 0))
        state.writeFailed = true;
    if (!pack->packFile.Close())
        state.writeFailed = true;
    if (state.writeFailed) {
        // A pack that did not reach the disk whole is not left behind as if it had.
        RemoveFile(request.packName);
        pack->packOffset.store(kPackHeaderSize);
    }
    if (pack->progressCallback != nullptr)
        pack->progressCallback(0.0f, pack->packOffset.load());
    return true;
}

std::int64_t RunBuild(PackArchive* pack, const std::u16string& packName, std::int32_t threaded,
                      std::int32_t memoryMB, std::int32_t allFiles) {
    if (pack->buildThread.running.load())
        return 0;
    pack->buildRequest.packName = packName;
    pack->buildRequest.allFiles = allFiles;
    pack->buildRequest.memoryMB = memoryMB;
    if (threaded != 0) {
        return StartInSlot(pack->buildThread, [pack] { BuildPack(pack); }) ? 1 : 0;
    }
    return BuildPack(pack);
}

}  // namespace

std::int64_t BuildPack(PackArchive* pack) {
    const BuildRequest request = pack->buildRequest;
    AllocateWorkBuffers(pack, request.memoryMB);
    pack->packOffset.store(kPackHeaderSize);
    // The records of the pack being built replace the index; the keys and cached blocks of
    // the old index go with it.
    pack->entryList.clear();
    pack->entryMap.clear();
    if (!pack->buildList.empty()) {
        const std::uint64_t total = pack->totalBytes.load();
        pack->percentScale.store(total != 0 ? 100.0 / static_cast<double>(total) : 0.0);
        pack->totalBytes.store(0);
        if (!WritePackFile(pack, request))
            return 0;  // ResetPack cleans up
    }
    pack->rawBuffer.reset();
    pack->packedBuffer.reset();
    return static_cast<std::int64_t>(pack->packOffset.load());
}

namespace pack_ops {

std::int64_t CreatePack(PackArchive* pack, const std::u16string& packName, std::int32_t threaded,
                        std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, kAllFiles);
}

std::int64_t CreatePackSelected(PackArchive* pack, const std::u16string& packName,
                                std::int32_t threaded, std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, kMarkedFiles);
}

std::int32_t SelectFile(PackArchive* pack, std::int32_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < pack->buildList.size()) {
        pack->buildList[static_cast<std::size_t>(position)].selected = 1;
    }
    return 0;
}

}  // namespace pack_ops

}  // namespace fernhollow
