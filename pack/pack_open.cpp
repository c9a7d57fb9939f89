// Opening packs (from a file or a memory image), entry lookup and marking.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "pack/entry_key.h"
#include "pack/pack_internal.h"
#include "pack/zlib_stream.h"
#include "platform/file_system.h"

namespace fernhollow {

namespace {

// Marks record k and the records right after it with the same path.
void MarkFrom(PackArchive* pack, std::size_t k) {
    std::vector<PackEntry>& list = pack->entryList;
    list[k].selected = 1;
    for (std::size_t next = k + 1; next < list.size() && SamePackEntryPath(list[next], list[k]);
         ++next) {
        list[next].selected = 1;
    }
}

}  // namespace

std::int32_t ReadIndex(PackArchive* pack) {
    pack->packPath = pack->openRequest.fileName;
    pack->totalBytes.store(0);

    PackHeader header{};
    const std::uint8_t* image = pack->openRequest.image;
    const std::uint8_t* source = nullptr;  // the image, when reading from one
    std::uint64_t sourceSize = 0;
    File file;
    if (image != nullptr) {
        source = image;
        sourceSize = static_cast<std::uint64_t>(std::max(pack->openRequest.imageSize, 0));
        pack->packImage = image;
        pack->packImageSize = pack->openRequest.imageSize;
        // A shorter image leaves the missing header bytes 0, as a short file read does.
        std::memcpy(&header, image,
                    static_cast<std::size_t>(std::min<std::uint64_t>(sourceSize, sizeof header)));
    } else {
        file = OpenForReading(pack->packPath, &sourceSize);
        if (!file.valid())
            return static_cast<std::int32_t>(pack->entryList.size());
        pack->packImage = nullptr;
        pack->packImageSize = 0;
        if (file.ReadAt(&header, sizeof header, 0) == 0) {
            ReportFatal(pack, kMsgReadPackHeader);
        }
    }

    std::vector<PackEntry> records;
    std::size_t recordBytes = 0;
    if (header.entryCount != 0) {
        if (header.entryCount > kMaxPackEntries)
            ReportFatal(pack, kMsgIndexNoMemory);
        recordBytes = std::size_t{header.entryCount} * kPackEntrySize;
        // An index that lies outside the pack cannot decompress to the records.
        if (header.indexOffset > sourceSize || header.indexSize > sourceSize - header.indexOffset) {
            ReportFatal(pack, kMsgIndexDecompress);
        }
        const std::uint8_t* compressed = nullptr;
        std::size_t compressedSize = header.indexSize;
        PackBytes fileIndex;
        if (source != nullptr) {
            compressed = source + header.indexOffset;
        } else {
            fileIndex.reset(
                static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(compressedSize, 1))));
            if (!fileIndex)
                ReportFatal(pack, kMsgIndexNoMemory);
            compressedSize = file.ReadAt(fileIndex.get(), compressedSize, header.indexOffset);
            if (compressedSize == 0)
                ReportFatal(pack, kMsgIndexRead);
            compressed = fileIndex.get();
        }
        // Nor can an index too short to inflate to the whole record list (this also keeps
        // a hostile entryCount from claiming a large buffer).
        if (recordBytes > MaxInflatedSize(compressedSize)) {
            ReportFatal(pack, kMsgIndexDecompress);
        }
        // The records are inflated straight into the list that replaces entryList.
        try {
            records.resize(header.entryCount);
        } catch (const std::bad_alloc&) {
            ReportFatal(pack, kMsgIndexNoMemory);
        }
        std::size_t inflated = 0;
        if (!InflateZlib(compressed, compressedSize,
                         reinterpret_cast<std::uint8_t*>(records.data()), recordBytes, &inflated) ||
            inflated != recordBytes) {
            ReportFatal(pack, kMsgIndexDecompress);
        }
    }
    file.Close();

    // The new index replaces the old one whole: records, keys and cached blocks.
    pack->entryMap.clear();
    const std::uint32_t count = header.entryCount;
    pack->entryList.swap(records);
    records = std::vector<PackEntry>();  // the old records go now
    pack->entryMap.reserve(count);
    const std::int32_t numberBase = image != nullptr ? 1 : 0;
    std::uint64_t total = 0;
    std::u16string key;  // every record's key in turn, in one buffer
    for (std::uint32_t k = 0; k < count; ++k) {
        if (pack->stopRequested.load())
            break;
        const PackEntry& entry = pack->entryList[k];
        total += entry.unpackedSize;
        pack->totalBytes.store(total);
        EntryKeyInto(std::u16string_view(entry.path, BoundedLength(entry.path, kPackPathUnits)),
                     key);
        auto [cached, added] = pack->entryMap.try_emplace(key);
        if (!added)
            continue;
        cached->index = static_cast<std::int32_t>(k);
        if (pack->itemCallback != nullptr) {
            pack->itemCallback(static_cast<std::int32_t>(k) + numberBase, PackEntryPath(entry));
        }
    }
    return static_cast<std::int32_t>(pack->entryList.size());
}

namespace pack_ops {

std::int32_t OpenPack(PackArchive* pack, const std::u16string& fileName, std::int32_t threaded) {
    if (fileName.empty())
        return 0;
    if (pack->workThread.running.load())
        return 0;
    // The file is what this open reads: an image given to an earlier CatchPack is dropped.
    pack->openRequest.fileName = fileName;
    pack->openRequest.image = nullptr;
    pack->openRequest.imageSize = 0;
    if (threaded != 0) {
        StartInSlot(pack->workThread, [pack] { ReadIndex(pack); });
        return 0;
    }
    return ReadIndex(pack);
}

std::int32_t CatchPack(PackArchive* pack, const std::uint8_t* image, std::int32_t size,
                       std::int32_t threaded) {
    if (image == nullptr || size <= 0)
        return 0;
    if (pack->workThread.running.load())
        return 0;
    pack->openRequest.image = image;
    pack->openRequest.imageSize = size;
    if (threaded != 0) {
        StartInSlot(pack->workThread, [pack] { ReadIndex(pack); });
        return 0;
    }
    return ReadIndex(pack);
}

std::int32_t SelectEntry(PackArchive* pack, const std::u16string& path) {
    if (path.empty())
        return 0;
    const CachedEntry* cached = pack->entryMap.find(EntryKey(path));
    if (cached == nullptr)
        return 0;
    const auto k = static_cast<std::size_t>(cached->index);
    if (k >= pack->entryList.size())
        return 0;
    MarkFrom(pack, k);
    return 1;
}

std::int32_t SelectEntryAt(PackArchive* pack, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= pack->entryList.size())
        return 0;
    MarkFrom(pack, static_cast<std::size_t>(index));
    return 1;
}

EntryHandle* OpenEntry(PackArchive* pack, const std::u16string& path) {
    // OpenEntry counts as an extraction: while a background one fills the cache, neither
    // the cache nor the marks are touched from here.
    if (pack->extractThread.running.load())
        return nullptr;
    const std::u16string key = EntryKey(path);
    const CachedEntry* element = pack->entryMap.find(key);
    if (element == nullptr)
        return nullptr;
    if (!element->data) {
        SelectEntryAt(pack, element->index);
        ExtractSelectedToMemory(pack, 0);
        // The extraction may have added elements, which moves them: look the key up again.
        element = pack->entryMap.find(key);
        if (element == nullptr || !element->data)
            return nullptr;
    }
    const CachedEntry& cached = *element;
    std::unique_ptr<EntryHandle> handle(new (std::nothrow) EntryHandle);
    if (!handle)
        ReportFatal(pack, kMsgHandleNoMemory);
    const auto size = static_cast<std::size_t>(cached.size);
    handle->index = cached.index;
    handle->data = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)));
    if (handle->data == nullptr)
        ReportFatal(pack, kMsgHandleDataNoMemory);
    if (size != 0)
        std::memcpy(handle->data, cached.data.get(), size);
    handle->size = cached.size;
    return handle.release();
}

EntryHandle* OpenEntryAt(PackArchive* pack, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= pack->entryList.size())
        return nullptr;
    return OpenEntry(pack, PackEntryPath(pack->entryList[static_cast<std::size_t>(index)]));
}

}  // namespace pack_ops

}  // namespace fernhollow
