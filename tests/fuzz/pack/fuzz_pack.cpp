// Fuzz target: a pack image of arbitrary bytes through CatchPack, OpenEntryAt,
// ExtractAllToMemory and VerifyRecords on a quiet object (the server's use, and verify's). A fatal
// error of the library would end the process and stop the fuzzer, so the harness's shutdown hook
// throws a private exception instead, caught here; the reporter has released the object by then.
//
// Inputs that begin with "RAWX" carry their index uncompressed (header, data area, raw
// records); the harness compresses it first, so mutations reach the record fields
// (offsets, sizes, parts, CRC texts, paths) instead of dying in the index stream.
// Inputs that begin with "FILE" (then optionally "RAWX") are read as a pack file through
// OpenPack instead, from an in-memory file.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pack/pack_archive.h"
#include "pack/pack_verify.h"
#include "platform/message_box.h"
#include "platform/shutdown.h"

namespace {

struct ProcessEnded {};

void ThrowInsteadOfExit() {
    throw ProcessEnded{};
}

class SilentMessageBox : public fernhollow::MessageBoxBackend {
  public:
    fernhollow::MessageBoxAnswer Show(const std::u16string&, const std::u16string&,
                                      fernhollow::MessageBoxButtons) override {
        return fernhollow::MessageBoxAnswer::Yes;
    }
};

SilentMessageBox gSilent;

// Reads every byte of a handle, so a wrong size shows up as an over-read.
unsigned Touch(fernhollow::PackArchive* pack, fernhollow::EntryHandle* handle) {
    unsigned sum = 0;
    const std::uint8_t* data = pack->ops->EntryHandleData(pack, handle);
    const std::int32_t size = pack->ops->EntryHandleSize(pack, handle);
    for (std::int32_t i = 0; i < size; ++i) sum += data[i];
    pack->ops->CloseEntry(pack, handle);
    return sum;
}

// The pack image with the raw index of a "RAWX" input compressed, as a build writes it.
std::vector<std::uint8_t> CompressRawIndex(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    if (image.size() < fernhollow::kPackHeaderSize)
        return image;
    std::uint64_t indexOffset = 0;
    std::memcpy(&indexOffset, image.data(), 8);
    if (indexOffset > image.size())
        indexOffset = image.size();
    const auto rawSize = static_cast<uLong>(image.size() - indexOffset);
    uLongf packedSize = compressBound(rawSize);
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, image.data() + indexOffset, rawSize, 1) != Z_OK) {
        return image;
    }
    image.resize(static_cast<std::size_t>(indexOffset));
    image.insert(image.end(), packed.begin(),
                 packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
    const auto indexSize = static_cast<std::uint32_t>(packedSize);
    std::memcpy(image.data() + 12, &indexSize, 4);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        fernhollow::SetMessageBoxBackend(&gSilent);
        fernhollow::SetShutdownHook(ThrowInsteadOfExit);
        return true;
    }();
    (void)ready;
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return 0;
    const bool asFile = size >= 4 && std::memcmp(data, "FILE", 4) == 0;
    if (asFile) {
        data += 4;
        size -= 4;
    }
    std::vector<std::uint8_t> rebuilt;
    if (size >= 4 && std::memcmp(data, "RAWX", 4) == 0) {
        rebuilt = CompressRawIndex(data + 4, size - 4);
        data = rebuilt.data();
        size = rebuilt.size();
    }

    fernhollow::PackArchive* pack =
        fernhollow::NewPackArchive(nullptr, nullptr, fernhollow::kQuietErrors);
    if (pack == nullptr)
        return 0;
    try {
        std::int32_t count = 0;
        if (asFile) {
            static const int fd = memfd_create("fuzz_pack", 0);
            if (fd < 0 || ftruncate(fd, 0) != 0 ||
                pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
                pack->ops->FreePack(pack);
                return 0;
            }
            const std::string name = "/proc/self/fd/" + std::to_string(fd);
            count = pack->ops->OpenPack(pack, std::u16string(name.begin(), name.end()),
                                        fernhollow::kOnThisThread);
        } else {
            count = pack->ops->CatchPack(pack, data, static_cast<std::int32_t>(size),
                                         fernhollow::kOnThisThread);
        }
        if (count > 0) {
            // On demand first (OpenEntry extracts its key), then everything.
            Touch(pack, pack->ops->OpenEntryAt(pack, 0));
            Touch(pack, pack->ops->OpenEntryAt(pack, count - 1));
            pack->ops->ExtractAllToMemory(pack, fernhollow::kOnThisThread);
            Touch(pack, pack->ops->OpenEntryAt(pack, count / 2));
            // verify's check, whole and in pieces, on one thread and on two.
            fernhollow::VerifyRecords(pack, 1 + static_cast<std::int32_t>(size % 2));
        }
        pack->ops->FreePack(pack);
    } catch (const ProcessEnded&) {
        // A fatal error: the reporter released the object before ending the "process".
    }
    return 0;
}
