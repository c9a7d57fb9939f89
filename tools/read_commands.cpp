// list, extract and cat: the commands that read a pack and write what it holds.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "commands.h"
#include "platform/text.h"
#include "run_state.h"

namespace fernhollow::tools {

int ListCommand(const ParsedArgs& args) {
    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, args.positional[0], nullptr);
    if (!pack)
        return kExitFailed;
    size_t index = 0;
    for (const IndexRecord& entry : IndexRecords(pack)) {
        // A damaged record may end before it starts; its length then shows as negative.
        const auto streamLength = static_cast<long long>(entry.endOffset - entry.startOffset);
        std::printf("%zu\t%u\t%llu\t%lld\t%s\t%s\n", index++, entry.partNumber,
                    static_cast<unsigned long long>(entry.unpackedSize), streamLength,
                    Printable(PackEntryCrc(entry)).c_str(),
                    Printable(PackEntryPath(entry)).c_str());
    }
    if (!FinishStdout())
        return kExitFailed;
    return Status();
}

namespace {

void ReportNoEntry(const std::string& path, const std::string& packPath) {
    std::string text = "no entry ";
    text += path;
    text += " in ";
    text += packPath;
    Out().Error(text);
}

// Marks the records of the given paths (each one not found is reported) and extracts
// them; the number of records that were to be written.
size_t ExtractPaths(PackArchive* pack, const ParsedArgs& args, const std::u16string& destination) {
    const std::string& packPath = args.positional[0];
    for (size_t i = 2; i < args.positional.size(); ++i) {
        const std::string& path = args.positional[i];
        if (!pack->ops->SelectEntry(pack, Utf8ToUtf16(path)))
            ReportNoEntry(path, packPath);
    }
    const size_t wanted = CountMarked(pack);
    if (wanted > 0)
        pack->ops->ExtractSelected(pack, destination, kOnThisThread);
    return wanted;
}

}  // namespace

int ExtractCommand(const ParsedArgs& args) {
    const std::string& packPath = args.positional[0];
    const std::string& destination = args.positional[1];
    // An empty DEST would put the records' paths at the root of the file system.
    if (destination.empty())
        return UsageError("DEST is empty");
    int jobs = DefaultJobs();
    if (const std::string* v = args.Option("--jobs"); v && !ParseInt(*v, 1, 256, jobs))
        return UsageError("--jobs takes a number from 1 to 256");

    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, packPath, OnProgress);
    if (!pack)
        return kExitFailed;

    // The library creates the folders below DEST; DEST itself is ours to make.
    std::error_code error;
    const std::string fsDestination = FileSystemPath(destination);
    std::filesystem::create_directories(fsDestination, error);
    if (!std::filesystem::is_directory(fsDestination, error)) {
        Out().Error("cannot create " + destination);
        return kExitFailed;
    }

    if (IndexRecords(pack).empty())
        return Status();  // nothing to write
    BuildSettings settings;
    settings.jobs = jobs;  // the files written side by side
    SetBuildSettings(pack, settings);
    const std::u16string destination16 = Utf8ToUtf16(destination);
    size_t wanted = IndexRecords(pack).size();
    if (args.positional.size() == 2) {
        pack->ops->ExtractAll(pack, destination16, kOnThisThread);
    } else {
        wanted = ExtractPaths(pack, args, destination16);
    }
    Out().EndProgress();
    const auto written = static_cast<size_t>(pack->ops->ExtractedCount(pack));
    if (written < wanted) {
        Out().Error("extracted " + std::to_string(written) + " of " + std::to_string(wanted) +
                    " records");
    }
    return Status();
}

int CatCommand(const ParsedArgs& args) {
    const std::string& packPath = args.positional[0];
    const std::string& path = args.positional[1];
    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, packPath, nullptr);
    if (!pack)
        return kExitFailed;
    const std::u16string path16 = Utf8ToUtf16(path);
    // SelectEntry marks exactly the records OpenEntry would take; it tells an absent
    // path apart from a present one whose data could not be had.
    if (path16.empty() || !pack->ops->SelectEntry(pack, path16)) {
        ReportNoEntry(path, packPath);
        return kExitFailed;
    }
    EntryHandle* handle = pack->ops->OpenEntry(pack, path16);
    if (!handle) {
        if (!Out().Reported())
            Out().Error("cannot read " + path + " from " + packPath);
        return kExitFailed;
    }
    // Bytes of an entry with a damaged part are not handed on.
    if (!Out().Reported()) {
        const auto size = static_cast<size_t>(pack->ops->EntryHandleSize(pack, handle));
        const std::uint8_t* data = pack->ops->EntryHandleData(pack, handle);
        if (size > 0)
            std::fwrite(data, 1, size, stdout);
        FinishStdout();
    }
    pack->ops->CloseEntry(pack, handle);
    return Status();
}

}  // namespace fernhollow::tools
