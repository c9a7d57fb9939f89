// Building packs: the folder scan that fills the build list, and the writer.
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

std::u16string SourcePath(const SourceFile& file) {
    return std::u16string(file.path, BoundedLength(file.path, kPackPathUnits));
}

// Splits the pattern text (every "*." already removed) at each '|', keeping empty
// elements, and upper-cases each element.
std::vector<std::u16string> SplitPatterns(const std::u16string& text) {
    std::vector<std::u16string> elements;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find(u'|', start);
        elements.push_back(UpperCase(
            text.substr(start, bar == std::u16string::npos ? std::u16string::npos : bar - start)));
        if (bar == std::u16string::npos)
            return elements;
        start = bar + 1;
    }
}

std::u16string RemoveAll(std::u16string text, std::u16string_view what) {
    for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
    }
    return text;
}

// The extension of an upper-cased name: the text after its last dot. None (false) when
// there is no dot, when the only dot is the first character, or when a blank follows the
// last dot.
bool ExtensionOf(const std::u16string& name, std::u16string* extension) {
    const std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0)
        return false;
    if (name.find(u' ', dot + 1) != std::u16string::npos)
        return false;
    *extension = name.substr(dot + 1);
    return true;
}

void AppendSourceFile(PackArchive* pack, const std::u16string& path, std::int32_t prefixLength,
                      std::int32_t level, std::uint64_t size) {
    SourceFile file{};
    const std::size_t units = std::min(path.size(), kPackPathUnits);
    std::copy_n(path.data(), units, file.path);
    file.prefixLength = prefixLength;
    file.level = level;
    file.selected = 0;
    std::int32_t position = 0;
    {
        std::lock_guard<std::mutex> lock(pack->statusMutex);
        pack->buildList.push_back(file);
        position = static_cast<std::int32_t>(pack->buildList.size() - 1);
    }
    pack->totalBytes.fetch_add(size);
    if (pack->itemCallback != nullptr) {
        const std::u16string stored = SourcePath(file);
        pack->lastFileIndex.store(position);
        {
            std::lock_guard<std::mutex> lock(pack->statusMutex);
            pack->lastFileName = stored;
        }
        pack->itemCallback(position, stored);
    }
}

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
    if (!in.valid())
        return true;  // skipped without a message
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

std::int32_t FolderPrefixLength(const std::u16string& folder) {
    const auto backslashes = std::count(folder.begin(), folder.end(), u'\\');
    if (backslashes < 2)
        return static_cast<std::int32_t>(folder.size());
    const auto m = backslashes - (folder.back() == u'\\' ? 1 : 0);
    std::ptrdiff_t seen = 0;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == u'\\' && ++seen == m)
            return static_cast<std::int32_t>(i);
    }
    return static_cast<std::int32_t>(folder.size());
}

std::int32_t ScanFolder(PackArchive* pack, std::u16string folder, std::int32_t prefixLength,
                        const std::u16string& patterns, std::int32_t level,
                        std::int32_t recursive) {
    if (pack->patternsReady == 0) {
        if (!folder.empty() && folder.back() == u'\\')
            folder.pop_back();
        pack->patternText = RemoveAll(patterns, u"*.");
        pack->patternList = SplitPatterns(pack->patternText);
        pack->patternsReady = 1;
    }
    const std::u16string listed =
        folder.empty() || folder.back() != u'\\' ? folder + u'\\' : folder;
    std::vector<FolderItem> items;
    ListFolder(listed, &items);
    for (const FolderItem& item : items) {
        if (pack->stopRequested.load())
            break;
        const std::u16string& name = item.name;
        if (item.kind == ItemKind::Folder) {
            // A linked folder is not entered: a link to a folder above would never end.
            if (recursive == 1 && !item.isLink) {
                ScanFolder(pack, folder + u'\\' + name, prefixLength, patterns, level, recursive);
            }
            continue;
        }
        if (item.kind != ItemKind::File)
            continue;
        const std::uint64_t size = item.size;
        const std::u16string upperName = UpperCase(name);
        std::u16string extension;
        const bool hasExtension = ExtensionOf(upperName, &extension);
        const std::u16string path = folder + u'\\' + name;
        for (const std::u16string& element : pack->patternList) {
            const bool matches = element == u"*" || element == upperName ||
                                 (hasExtension ? element == extension : element.empty());
            if (matches)
                AppendSourceFile(pack, path, prefixLength, level, size);
        }
    }
    return pack_ops::FileCount(pack);
}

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
        pack->packFile = CreateReplacing(request.packName);
        if (pack->packFile.valid()) {
            BuildState state{pack, &pack->packFile};
            const PackHeader placeholder{};
            if (!state.out->Write(&placeholder, sizeof placeholder))
                state.writeFailed = true;
            for (const SourceFile& file : pack->buildList) {
                if (pack->stopRequested.load())
                    return 0;  // ResetPack cleans up
                if (request.allFiles == 0 && file.selected == 0)
                    continue;
                if (!StoreFile(state, file))
                    return 0;
                std::this_thread::yield();
            }

            PackHeader header{};
            header.indexOffset = pack->packOffset.load();
            if (pack->entryList.size() > kMaxPackEntries)
                ReportFatal(pack, kMsgBuildNoMemory);
            header.entryCount = static_cast<std::uint32_t>(pack->entryList.size());
            if (header.entryCount != 0) {
                const std::size_t n = std::size_t{header.entryCount} * kPackEntrySize;
                const uLong bound = compressBound(static_cast<uLong>(n));
                if (n > static_cast<std::size_t>(pack->bufferSize)) {
                    pack->rawBuffer.reset(static_cast<std::uint8_t*>(std::malloc(n)));
                    pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
                    if (!pack->rawBuffer || !pack->packedBuffer) {
                        ReportFatal(pack, kMsgBuildNoMemory);
                    }
                    // packedBuffer was sized for bufferSize; it must hold the index's bound.
                } else if (bound > compressBound(static_cast<uLong>(pack->bufferSize))) {
                    pack->packedBuffer.reset(static_cast<std::uint8_t*>(std::malloc(bound)));
                    if (!pack->packedBuffer)
                        ReportFatal(pack, kMsgBuildNoMemory);
                }
                std::memcpy(pack->rawBuffer.get(), pack->entryList.data(), n);
                uLongf indexSize = bound;
                if (compress2(pack->packedBuffer.get(), &indexSize, pack->rawBuffer.get(),
                              static_cast<uLong>(n), 9) == Z_OK) {
                    if (!state.out->Write(pack->packedBuffer.get(), indexSize))
                        state.writeFailed = true;
                    pack->packOffset.store(pack->packOffset.load() + indexSize);
                    header.indexSize = static_cast<std::uint32_t>(indexSize);
                }
            }
            if (!state.out->WriteAt(&header, sizeof header, 0))
                state.writeFailed = true;
            if (!pack->packFile.Close())
                state.writeFailed = true;
            if (state.writeFailed) {
                // A pack that did not reach the disk whole is not left behind as if it had.
                RemoveFile(request.packName);
                pack->packOffset.store(kPackHeaderSize);
            }
            if (pack->progressCallback != nullptr) {
                pack->progressCallback(0.0f, pack->packOffset.load());
            }
        }
    }
    pack->rawBuffer.reset();
    pack->packedBuffer.reset();
    return static_cast<std::int64_t>(pack->packOffset.load());
}

namespace pack_ops {

std::int32_t AddFolder(PackArchive* pack, const std::u16string& folder,
                       const std::u16string& patterns, std::int32_t level, std::int32_t recursive,
                       std::int32_t threaded) {
    if (pack->workThread.running.load())
        return 0;
    // On Linux either separator may be given; entry paths are backslash paths.
    const std::u16string text = WithBackslashes(folder);
    ScanRequest& request = pack->scanRequest;
    request.folder = text;
    request.patterns = patterns;
    request.prefixLength = FolderPrefixLength(text);
    request.recursive = recursive;
    request.level = level;
    pack->patternsReady = 0;
    if (threaded != 0) {
        const ScanRequest copy = request;
        return StartInSlot(pack->workThread,
                           [pack, copy] {
                               ScanFolder(pack, copy.folder, copy.prefixLength, copy.patterns,
                                          copy.level, copy.recursive);
                           })
                   ? 1
                   : 0;
    }
    return ScanFolder(pack, request.folder, request.prefixLength, request.patterns, request.level,
                      request.recursive);
}

std::int64_t CreatePack(PackArchive* pack, const std::u16string& packName, std::int32_t threaded,
                        std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, 1);
}

std::int64_t CreatePackSelected(PackArchive* pack, const std::u16string& packName,
                                std::int32_t threaded, std::int32_t memoryMB) {
    return RunBuild(pack, packName, threaded, memoryMB, 0);
}

std::int32_t SelectFile(PackArchive* pack, std::int32_t position) {
    if (position >= 0 && static_cast<std::size_t>(position) < pack->buildList.size()) {
        pack->buildList[static_cast<std::size_t>(position)].selected = 1;
    }
    return 0;
}

std::int32_t FileCount(PackArchive* pack) {
    std::lock_guard<std::mutex> lock(pack->statusMutex);
    return static_cast<std::int32_t>(pack->buildList.size());
}

}  // namespace pack_ops

}  // namespace fernhollow
