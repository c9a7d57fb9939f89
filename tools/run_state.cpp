/*
 * Keeps the run's console and pack object in two file-wide pointers, so that plain-function
 * callbacks can reach them. SetConsole has to come first, since Out dereferences its pointer
 * unchecked. A command then opens its pack through a PackOwner, which sets the pack pointer and
 * clears it on destruction. Failures are gathered by the console, and Status turns them into the
 * exit code.
 */
#include "run_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "platform/path_status.h"
#include "platform/program_folder.h"
#include "platform/text.h"

namespace fernhollow::tools {
namespace {

Console* gConsole = nullptr;
PackArchive* gPack = nullptr;  // the run's object, for the progress callback

}  // namespace

void SetConsole(Console* console) {
    gConsole = console;
}

Console& Out() {
    return *gConsole;
}

PackOwner::~PackOwner() {
    if (pack_)
        pack_->ops->FreePack(pack_);
    // OnProgress tests this pointer, so it must not go on naming a freed object.
    if (gPack == pack_)
        gPack = nullptr;
}

PackArchive* PackOwner::Create(ItemCallback item, ProgressCallback progress) {
    pack_ = NewPackArchive(item, progress, kAskOnErrors);
    if (!pack_)
        Out().Error("out of memory");
    gPack = pack_;
    return pack_;
}

PackArchive* OpenPackFile(PackOwner& owner, const std::string& packPath,
                          ProgressCallback progress) {
    const std::string fsPath = FileSystemPath(packPath);
    const PathStatus status = StatusOfPath(fsPath);
    if (status.error != 0) {
        Out().Error("cannot open " + packPath + ": " + std::strerror(status.error));
        return nullptr;
    }
    if (!status.regularFile) {
        Out().Error(packPath + ": not a file");
        return nullptr;
    }
    // A file of exactly the header's size passes.
    if (status.size < kPackHeaderSize) {
        Out().Error(packPath + ": not a pack (shorter than its 16-byte header)");
        return nullptr;
    }
    if (const int error = OpenForReadingError(fsPath); error != 0) {
        Out().Error("cannot open " + packPath + ": " + std::strerror(error));
        return nullptr;
    }
    PackArchive* pack = owner.Create(nullptr, progress);
    if (!pack)
        return nullptr;
    // The outcome is read from the console, so an error reported earlier in the run also gives
    // null; the object stays with owner, which frees it.
    pack->ops->OpenPack(pack, Utf8ToUtf16(packPath), kOnThisThread);
    if (Out().Reported())
        return nullptr;
    return pack;
}

void OnProgress(float percent, std::uint64_t /*position*/) {
    if (gConsole && gConsole->Terminal() && gPack) {
        gConsole->Progress(percent, gPack->ops->PackOffsetText(gPack));
    }
}

std::string FileSystemPath(const std::string& arg) {
    return ToFileSystemPath(Utf8ToUtf16(arg));
}

int Status() {
    return Out().Reported() ? kExitFailed : kExitOk;
}

bool FinishStdout() {
    // ferror catches a write that failed before this flush, even when the flush itself succeeds.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    // A reader that went away (fernpack list | head) needs no message.
    if (errno != EPIPE)
        Out().Error(std::string("cannot write output: ") + std::strerror(errno));
    // A closed pipe gives false too, yet reports nothing, so Status is unaffected by it.
    return false;
}

std::size_t CountMarked(const PackArchive* pack) {
    const std::span<const IndexRecord> records = IndexRecords(pack);
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(), [](const IndexRecord& e) { return e.selected != 0; }));
}

}  // namespace fernhollow::tools
