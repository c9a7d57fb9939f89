// verify: every record decompressed and checked against its CRC-32, nothing written.
#include <string>

#include "platform/text.h"
#include "tools/commands.h"
#include "tools/run_state.h"
#include "tools/verify_plan.h"

namespace fernhollow::tools {
namespace {

// Re-runs of an extraction that a CRC mismatch ended early. Each re-run walks the whole
// index, so a pack full of bad records is not checked to its end.
constexpr int kMaxCrcReruns = 20;

struct VerifyProgress {
    size_t verified = 0;  // records checked and found good
    int reruns = 0;
};

// Checks the records of one chunk of the loaded index; false when verify must stop
// because too many CRC errors were met.
bool VerifyChunkRecords(PackArchive* pack, const VerifyChunk& chunk, VerifyProgress& progress) {
    for (size_t start : chunk.runStarts) {
        pack->ops->SelectEntryAt(pack, static_cast<std::int32_t>(start));
    }
    size_t marked = CountMarked(pack);
    while (marked > 0) {
        pack->ops->ExtractSelectedToMemory(pack, kOnThisThread);
        progress.verified += static_cast<size_t>(pack->ops->ExtractedCount(pack));
        const size_t left = CountMarked(pack);
        // Marks are left only after a CRC mismatch ended the run early.
        if (left == 0 || left >= marked)
            return true;
        if (++progress.reruns > kMaxCrcReruns) {
            Out().Error("verify stopped after " + std::to_string(kMaxCrcReruns) + " CRC errors");
            return false;
        }
        marked = left;
    }
    return true;
}

}  // namespace

int VerifyCommand(const ParsedArgs& args) {
    const std::string& packPath = args.positional[0];
    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, packPath, nullptr);
    if (!pack)
        return kExitFailed;
    const size_t count = pack->entryList.size();
    if (count == 0)
        return Status();

    const std::vector<VerifyChunk> chunks = PlanVerifyChunks(pack->entryList);
    const std::u16string packPath16 = Utf8ToUtf16(packPath);
    VerifyProgress progress;
    for (size_t c = 0; c < chunks.size(); ++c) {
        if (c > 0) {
            pack->ops->ResetPack(pack);
            if (static_cast<size_t>(pack->ops->OpenPack(pack, packPath16, kOnThisThread)) !=
                count) {
                Out().Error(packPath + " changed while it was verified");
                break;
            }
        }
        if (!VerifyChunkRecords(pack, chunks[c], progress))
            break;
    }
    if (progress.verified < count) {
        Out().Error("verified " + std::to_string(progress.verified) + " of " +
                    std::to_string(count) + " records");
    }
    return Status();
}

}  // namespace fernhollow::tools
