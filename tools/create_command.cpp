// create: a pack built from folders, written under a temporary name and put in place only
// when every file it was to hold is in it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "platform/path_status.h"
#include "platform/processors.h"
#include "platform/temp_file.h"
#include "platform/text.h"
#include "run_state.h"

namespace fernhollow::tools {
namespace {

struct CreateOptions {
    int level = 9;
    int memoryMB = 4;
    std::string patterns = "*.*";
    std::vector<std::string> excluded;  // --exclude: patterns of paths below a folder
    bool recursive = true;
    BuildSettings build{Compressor::Libdeflate, DefaultJobs(), {}};
};

// Whether text matches pattern: '*' stands for any run of characters ('/' included), '?'
// for any one; everything else for itself.
bool WildcardMatches(std::u16string_view pattern, std::u16string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::u16string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = t;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// The path of a listed file below its folder, with '/' separators ("assets/app.js.map").
std::u16string PathBelowItsFolder(const SourceFile& file) {
    std::u16string path = file.path.substr(static_cast<std::size_t>(file.prefixLength));
    std::replace(path.begin(), path.end(), u'\\', u'/');
    const std::size_t root = path.find(u'/', path.empty() || path.front() != u'/' ? 0 : 1);
    return root == std::u16string::npos ? path : path.substr(root + 1);
}

// Takes the files that an --exclude pattern names off the build list.
void ExcludeFiles(PackArchive* pack, const std::vector<std::string>& excluded) {
    if (excluded.empty())
        return;
    std::vector<std::u16string> patterns;
    patterns.reserve(excluded.size());
    for (const std::string& pattern : excluded) patterns.push_back(Utf8ToUtf16(pattern));
    RemoveBuildFiles(pack, [&patterns](const SourceFile& file) {
        const std::u16string below = PathBelowItsFolder(file);
        return std::any_of(patterns.begin(), patterns.end(),
                           [&below](const std::u16string& p) { return WildcardMatches(p, below); });
    });
}

void ReportNotStored(const std::u16string& path) {
    Out().Error("not stored: " + Printable(path));
}

// Files that AddFolder listed but the build stored no record for (a file that could not
// be opened, or a path cut to the path field's width, is passed over without a message).
// Records follow the build list in order, so one walk pairs them up.
std::vector<std::u16string> FilesNotStored(std::span<const SourceFile> added,
                                           std::span<const IndexRecord> entries) {
    std::vector<std::u16string> missing;
    size_t next = 0;
    for (const SourceFile& file : added) {
        const std::u16string& source = file.path;
        while (next < entries.size() && entries[next].partNumber > 1) ++next;
        if (next < entries.size()) {
            const std::u16string entryPath = PackEntryPath(entries[next]);
            if (source.size() >= entryPath.size() &&
                source.compare(source.size() - entryPath.size(), entryPath.size(), entryPath) ==
                    0) {
                ++next;
                continue;
            }
        }
        missing.push_back(source);
    }
    return missing;
}

// The options of create; false when one is misused (the usage error has been printed and
// its status is in `status`).
bool ReadCreateOptions(const ParsedArgs& args, CreateOptions& options, int& status) {
    if (const std::string* v = args.Option("--compressor")) {
        if (*v != "libdeflate" && *v != "zlib") {
            status = UsageError("--compressor takes libdeflate or zlib");
            return false;
        }
        options.build.compressor = *v == "zlib" ? Compressor::Zlib : Compressor::Libdeflate;
    }
    const int maxLevel = MaxLevel(options.build.compressor);
    if (const std::string* v = args.Option("--level");
        v && !ParseInt(*v, -1, maxLevel, options.level)) {
        status = UsageError("--level takes a number from -1 to " + std::to_string(maxLevel) +
                            (maxLevel < 12 ? " with zlib" : ""));
        return false;
    }
    if (const std::string* v = args.Option("--jobs");
        v && !ParseInt(*v, 1, 256, options.build.jobs)) {
        status = UsageError("--jobs takes a number from 1 to 256");
        return false;
    }
    if (const std::string* v = args.Option("--cache")) {
        if (v->empty()) {
            status = UsageError("--cache takes a folder");
            return false;
        }
        options.build.streamCache = Utf8ToUtf16(*v);
    }
    // Each of the two work buffers is memoryMB MiB and must stay below 2 GiB.
    if (const std::string* v = args.Option("--memory");
        v && !ParseInt(*v, 1, 2047, options.memoryMB)) {
        status = UsageError("--memory takes a number of MiB from 1 to 2047");
        return false;
    }
    if (const std::string* v = args.Option("--patterns"))
        options.patterns = *v;
    if (const std::string* v = args.Option("--exclude")) {
        // Patterns separated by ';', as a build system passes a list.
        for (std::size_t start = 0; start <= v->size();) {
            const std::size_t end = std::min(v->find(';', start), v->size());
            if (end > start)
                options.excluded.push_back(v->substr(start, end - start));
            start = end + 1;
        }
    }
    options.recursive = args.Option("--no-recurse") == nullptr;
    return true;
}

// PACK must name a file and every FOLDER a folder; false when not (reported).
bool CheckPlaces(const std::filesystem::path& target, const std::string& packPath,
                 const std::vector<std::string>& folders) {
    std::error_code error;
    if (target.filename().empty() || std::filesystem::is_directory(target, error)) {
        Out().Error(packPath + ": not a file name");
        return false;
    }
    for (const std::string& folder : folders) {
        if (!std::filesystem::is_directory(FileSystemPath(folder), error))
            Out().Error(folder + ": not a folder");
    }
    return !Out().Reported();
}

// Puts the files of every folder on the build list; reports what the library's scan
// could not read. False when there is nothing to pack.
bool AddFolders(PackArchive* pack, const std::vector<std::string>& folders,
                const CreateOptions& options) {
    const std::u16string patterns16 = Utf8ToUtf16(options.patterns);
    for (const std::string& folder : folders) {
        const std::u16string folder16 = Utf8ToUtf16(folder);
        pack->ops->AddFolder(pack, folder16, patterns16, options.level,
                             options.recursive ? kRecursive : kThisFolderOnly, kOnThisThread);
    }
    // Folders the scan could not list and entries whose kind it could not tell; files it
    // listed but the build could not store are named after the build (FilesNotStored).
    for (const std::u16string& path : UnreadSources(pack)) ReportNotStored(path);
    ExcludeFiles(pack, options.excluded);
    if (pack->ops->FileCount(pack) == 0) {
        Out().Error("no files to pack");
        return false;
    }
    return true;
}

// Builds the pack into `temp`, reports every file not stored, and keeps it as PACK only
// when nothing at all was reported during the run.
int WritePack(PackArchive* pack, TempFile& temp, const std::filesystem::path& target,
              const std::string& packPath, const CreateOptions& options) {
    const std::int64_t length =
        pack->ops->CreatePack(pack, Utf8ToUtf16(temp.path()), kOnThisThread, options.memoryMB);
    Out().EndProgress();

    for (const std::u16string& source : FilesNotStored(BuildFiles(pack), IndexRecords(pack)))
        ReportNotStored(source);
    if (!Out().Reported()) {
        const PathStatus written = StatusOfPath(temp.path());
        if (written.error != 0 || static_cast<std::int64_t>(written.size) != length ||
            length <= static_cast<std::int64_t>(kPackHeaderSize))
            Out().Error("the pack was not written completely");
    }
    if (Out().Reported()) {
        temp.Discard();
        Out().Error(packPath + " not written");
        return kExitFailed;
    }
    if (const int error = temp.Keep(target); error != 0) {
        Out().Error("cannot write " + packPath + ": " + std::strerror(error));
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace

int DefaultJobs() {
    return std::clamp(UsableProcessors(), 1, 256);
}

int CreateCommand(const ParsedArgs& args) {
    CreateOptions options;
    if (int status = kExitUsage; !ReadCreateOptions(args, options, status))
        return status;
    const std::string& packPath = args.positional[0];
    const std::vector<std::string> folders(args.positional.begin() + 1, args.positional.end());
    const std::filesystem::path target(FileSystemPath(packPath));
    if (!CheckPlaces(target, packPath, folders))
        return kExitFailed;

    PackOwner owner;
    PackArchive* pack = owner.Create(nullptr, OnProgress);
    if (!pack || !AddFolders(pack, folders, options))
        return kExitFailed;
    SetBuildSettings(pack, options.build);

    // The pack is written under a temporary name beside PACK and renamed into place only
    // once it is complete, so PACK is never a half-written file.
    TempFile temp;
    switch (temp.CreateBeside(target)) {
        case TempFile::Created::Ok:
            break;
        case TempFile::Created::NameTooLong:
            Out().Error(packPath + ": name too long");
            return kExitFailed;
        case TempFile::Created::Failed:
            Out().Error("cannot create a file beside " + packPath + ": " +
                        std::strerror(temp.error()));
            return kExitFailed;
    }
    return WritePack(pack, temp, target, packPath, options);
}

}  // namespace fernhollow::tools
