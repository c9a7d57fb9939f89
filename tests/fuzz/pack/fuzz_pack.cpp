// Fuzz target: a pack image of arbitrary bytes through CatchPack, OpenEntryAt and
// ExtractAllToMemory on a quiet object (the server's use). A fatal error of the library
// would end the process and stop the fuzzer, so the harness's shutdown hook throws a
// private exception instead, caught here; the reporter has released the object by then.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "pack/pack_archive.h"
#include "platform/message_box.h"
#include "platform/shutdown.h"

namespace {

struct ProcessEnded {};

void ThrowInsteadOfExit() { throw ProcessEnded{}; }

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        fernhollow::SetMessageBoxBackend(&gSilent);
        fernhollow::SetShutdownHook(ThrowInsteadOfExit);
        return true;
    }();
    (void)ready;
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;

    fernhollow::PackArchive* pack = fernhollow::NewPackArchive(nullptr, nullptr, 1);
    if (pack == nullptr) return 0;
    try {
        const std::int32_t count =
            pack->ops->CatchPack(pack, data, static_cast<std::int32_t>(size), 0);
        if (count > 0) {
            // On demand first (OpenEntry extracts its key), then everything.
            Touch(pack, pack->ops->OpenEntryAt(pack, 0));
            Touch(pack, pack->ops->OpenEntryAt(pack, count - 1));
            pack->ops->ExtractAllToMemory(pack, 0);
            Touch(pack, pack->ops->OpenEntryAt(pack, count / 2));
        }
        pack->ops->FreePack(pack);
    } catch (const ProcessEnded&) {
        // A fatal error: the reporter released the object before ending the "process".
    }
    return 0;
}
