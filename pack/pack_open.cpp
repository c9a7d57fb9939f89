// Opening packs (from a file or a memory image), entry lookup and marking.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "entry_key.h"
#include "pack_internal.h"
#include "pack_source.h"
#include "platform/file_system.h"
#include "platform/system_pages.h"
#include "shared_index.h"
#include "zlib_stream.h"

namespace fernhollow {

namespace {

// Record k and the records right after it with the same path: [k, end), or nothing for
// a k outside the list.
RecordRun RunFrom(const PackObject* pack, std::size_t k) {
    const EntryList& list = pack->entryList;
    if (k >= list.size())
        return {};
    std::size_t end = k + 1;
    while (end < list.size() && SamePackEntryPath(list[end], list[k])) ++end;
    return {k, end};
}

// Marks record k and the records right after it with the same path.
void MarkFrom(PackObject* pack, std::size_t k) {
    const RecordRun run = RunFrom(pack, k);
    for (std::size_t r = run.from; r < run.to; ++r) pack->entryList.Edit(r).selected = 1;
}

// The header at offset 0. A source shorter than the header leaves the missing bytes 0;
// a file that delivers not one byte of it is fatal.
PackHeader ReadHeader(PackObject* pack, const PackSource& source) {
    PackHeader header{};
    if (source.CopyTo(0, &header, sizeof header) == 0 && !source.isImage())
        ReportFatal(pack, kMsgReadPackHeader);
    return header;
}

// The index stream of a header with records: every failure to have it whole is fatal.
SourceBytes ReadIndexStream(PackObject* pack, const PackSource& source, const PackHeader& header) {
    if (header.entryCount > kMaxPackEntries)
        ReportFatal(pack, kMsgIndexNoMemory);
    SourceBytes stream;
    switch (source.Read(header.indexOffset, header.indexSize, &stream)) {
        case SourceRead::Ok:
            break;
        case SourceRead::Outside:  // an index outside the pack cannot inflate to the records
            ReportFatal(pack, kMsgIndexDecompress);
        case SourceRead::NoMemory:
            ReportFatal(pack, kMsgIndexNoMemory);
        case SourceRead::NothingRead:
            ReportFatal(pack, kMsgIndexRead);
    }
    return stream;
}

// The header's records, inflated whole from the index stream into pages taken from the
// system for the purpose, then kept as 56-byte records and their paths in entryList; the
// pages go back to the system at once, so nothing of the 1072-byte images stays with the
// process (from the allocator, such a block's pages stayed after it was freed). Every
// damage the index can show is fatal.
void ReadRecords(PackObject* pack, const PackHeader& header, const SourceBytes& stream) {
    const std::size_t recordBytes = std::size_t{header.entryCount} * kPackEntrySize;
    // An index too short to inflate to the whole record list cannot be whole (this also
    // keeps a hostile entryCount from claiming a large buffer).
    if (recordBytes > MaxInflatedSize(stream.size))
        ReportFatal(pack, kMsgIndexDecompress);
    const SystemPages images(recordBytes);
    if (recordBytes != 0 && images.data() == nullptr)
        ReportFatal(pack, kMsgIndexNoMemory);
    std::size_t inflated = 0;
    if (recordBytes != 0 &&
        (!InflateZlib(stream.data, stream.size, images.data(), recordBytes, &inflated) ||
         inflated != recordBytes))
        ReportFatal(pack, kMsgIndexDecompress);
    if (!pack->entryList.ReadImages(images.data(), header.entryCount))
        ReportFatal(pack, kMsgIndexNoMemory);
}

// Refers to the records and keys of the shared index, with the item calls a full read
// makes.
void AdoptSharedIndex(PackObject* pack, const SharedIndex& shared) {
    pack->entryList.Refer(shared.records);
    pack->entryMap.ReferKeys(shared.keys);
    pack->totalBytes.store(shared.totalBytes);
    if (pack->itemCallback == nullptr)
        return;
    const std::size_t keys = pack->entryMap.size();
    for (std::size_t position = 0; position < keys; ++position) {
        if (pack->stopRequested.load())
            return;
        const std::int32_t k = pack->entryMap.IndexAt(position);
        pack->itemCallback(k + 1, PackEntryPath(pack->entryList[static_cast<std::size_t>(k)]));
    }
}

// Publishes the index just read whole from a lasting image for the objects after this one.
void PublishIndex(PackObject* pack, const PackHeader& header) {
    const OpenRequest& request = pack->openRequest;
    if (!AwaitsSharedIndex(request.image, request.imageSize))
        return;
    std::shared_ptr<SharedIndex> index;
    try {
        index = std::make_shared<SharedIndex>();
    } catch (const std::bad_alloc&) {
        return;  // nothing shared: every read stays a full one
    }
    index->header = header;
    index->records = pack->entryList.Share();
    index->keys = pack->entryMap.ShareKeys();
    index->totalBytes = pack->totalBytes.load();
    PublishSharedIndex(request.image, request.imageSize, std::move(index));
}

// Keys the records of entryList: one map element per distinct key, owned by its first
// record, told to the item callback with the record's number (k, or k + 1 for an image).
void KeyRecords(PackObject* pack, std::int32_t numberBase) {
    const std::size_t count = pack->entryList.size();
    pack->entryMap.reserve(count);
    std::uint64_t total = 0;
    std::u16string key;  // every record's key in turn, in one buffer
    for (std::size_t k = 0; k < count; ++k) {
        if (pack->stopRequested.load())
            break;
        const IndexRecord& entry = pack->entryList[k];
        total += entry.unpackedSize;
        pack->totalBytes.store(total);
        EntryKeyInto(std::u16string_view(entry.path, BoundedLength(entry.path, kPackPathUnits)),
                     key);
        if (!pack->entryMap.AddKey(key, static_cast<std::int32_t>(k)))
            continue;
        if (pack->itemCallback != nullptr) {
            pack->itemCallback(static_cast<std::int32_t>(k) + numberBase, PackEntryPath(entry));
        }
    }
}

}  // namespace

std::int32_t ReadIndex(PackObject* pack) {
    pack->packPath = pack->openRequest.fileName;
    pack->totalBytes.store(0);
    const OpenRequest& request = pack->openRequest;
    const bool fromImage = request.image != nullptr;
    PackHeader header{};
    std::shared_ptr<const SharedIndex> shared;
    SourceBytes stream;
    {
        const PackSource source = fromImage ? PackSource::Image(request.image, request.imageSize)
                                            : PackSource::OpenFile(pack->packPath);
        if (!source.valid())
            return static_cast<std::int32_t>(pack->entryList.size());
        pack->packImage = request.image;
        pack->packImageSize = fromImage ? request.imageSize : 0;
        header = ReadHeader(pack, source);
        if (fromImage)
            shared = FindSharedIndex(request.image, request.imageSize, header);
        if (shared == nullptr && header.entryCount != 0)
            stream = ReadIndexStream(pack, source, header);
    }  // a pack file is closed here; the stream's bytes are held
    // The new index replaces the old one whole: records, keys and cached blocks.
    pack->entryMap.clear();
    if (shared != nullptr) {
        AdoptSharedIndex(pack, *shared);
        return static_cast<std::int32_t>(pack->entryList.size());
    }
    // The records of 56 bytes and their paths; the stream is freed after them.
    ReadRecords(pack, header, stream);
    stream = SourceBytes();
    KeyRecords(pack, fromImage ? 1 : 0);
    const auto [markFrom, markTo] = pack->entryList.MarkSpan();
    if (fromImage && header.entryCount != 0 && markFrom == markTo && !pack->stopRequested.load())
        PublishIndex(pack, header);
    return static_cast<std::int32_t>(pack->entryList.size());
}

namespace pack_ops {

std::int32_t OpenPack(PackObject* pack, const std::u16string& fileName, std::int32_t threaded) {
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

std::int32_t CatchPack(PackObject* pack, const std::uint8_t* image, std::int32_t size,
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

std::int32_t SelectEntry(PackObject* pack, const std::u16string& path) {
    if (path.empty())
        return 0;
    const CachedEntry* cached = std::as_const(pack->entryMap).find(EntryKey(path));
    if (cached == nullptr)
        return 0;
    const auto k = static_cast<std::size_t>(cached->index);
    if (k >= pack->entryList.size())
        return 0;
    MarkFrom(pack, k);
    return 1;
}

std::int32_t SelectEntryAt(PackObject* pack, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= pack->entryList.size())
        return 0;
    MarkFrom(pack, static_cast<std::size_t>(index));
    return 1;
}

EntryHandle* OpenEntry(PackObject* pack, const std::u16string& path) {
    // OpenEntry counts as an extraction: while a background one fills the cache, neither
    // the cache nor the marks are touched from here.
    if (pack->extractThread.running.load())
        return nullptr;
    const std::u16string key = EntryKey(path);
    const EntryMap& map = pack->entryMap;
    const CachedEntry* element = map.find(key);
    if (element == nullptr)
        return nullptr;
    if (!element->data) {
        // ExtractSelectedToMemory with the entry's records taken as if SelectEntryAt had
        // marked them: the same extraction, without a mark that would copy shared records.
        ExtractEntryToMemory(pack, RunFrom(pack, static_cast<std::size_t>(element->index)));
        // The extraction may have added elements, which moves them: look the key up again.
        element = map.find(key);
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

EntryHandle* OpenEntryAt(PackObject* pack, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= pack->entryList.size())
        return nullptr;
    return OpenEntry(pack, PackEntryPath(pack->entryList[static_cast<std::size_t>(index)]));
}

}  // namespace pack_ops

}  // namespace fernhollow
