// fernpack: builds, lists, extracts and checks packs through the pack library's own
// operations. The build uses it to pack www/.
//
// Exit status: 0 when everything succeeded, 1 when anything was reported or failed
// (a fatal library error included), 2 for a usage error.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "pack/pack_archive.h"
#include "pack/pack_format.h"
#include "platform/message_box.h"
#include "platform/program_folder.h"
#include "platform/shutdown.h"
#include "platform/text.h"
#include "tools/console.h"

namespace fernhollow::tools {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: fernpack create PACK FOLDER... [--patterns TEXT] [--level N] [--memory MB]"
    " [--no-recurse]\n"
    "       fernpack list PACK\n"
    "       fernpack extract PACK DEST [PATH...]\n"
    "       fernpack cat PACK PATH\n"
    "       fernpack verify PACK\n"
    "       fernpack --help\n";

constexpr char kHelp[] =
    "\n"
    "  create   packs the files of each FOLDER into PACK. --patterns selects files by\n"
    "           extension or name, elements joined by '|' (default \"*.*\": every file);\n"
    "           --level is the zlib level, -1 to 9 (default 9); --memory the size of each\n"
    "           work buffer in MiB, 1 to 2047 (default 8; larger files are stored in\n"
    "           parts); --no-recurse leaves subfolders out. PACK appears only when it is\n"
    "           complete.\n"
    "  list     one line per record: index, part number, unpacked size, stream length,\n"
    "           CRC-32 and path, separated by tabs.\n"
    "  extract  writes every record, or those of the given PATHs, below DEST.\n"
    "  cat      writes the bytes of the entry PATH to standard output.\n"
    "  verify   decompresses every record and checks its CRC-32; writes nothing.\n"
    "\n"
    "FOLDER is taken as given, and its text decides the stored paths: /srv/www stores\n"
    "\\www\\index.html, www stores \\index.html, and www/ stores index.html, which\n"
    "extract refuses to write (it has no leading separator).\n"
    "Paths in a pack use backslashes; PATH may use either separator and any letter case.\n"
    "Exit status: 0 success, 1 something was reported or failed, 2 usage error.\n";

// Per-run state reached from the library's plain-function callbacks and the hooks.
Console* gConsole = nullptr;
PackArchive* gPack = nullptr;
std::vector<std::u16string>* gAddedFiles = nullptr;

// The temporary pack of a running create, removed when the process ends early.
char gTempPath[4096];
volatile sig_atomic_t gTempSet = 0;

void RemoveTempFile() {
    if (gTempSet) {
        unlink(gTempPath);
        gTempSet = 0;
    }
}

// A fatal library error ends the process through EndProcess(), whose own exit status
// is 0. fernpack's run has failed then, so the hook ends it with status 1 instead; the
// message has been printed by the Console already.
void OnFatalEnd() {
    RemoveTempFile();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(kExitFailed);
}

void OnSignal(int signal) {
    RemoveTempFile();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void OnProgress(float percent, std::uint64_t /*position*/) {
    if (gConsole && gConsole->Terminal() && gPack) {
        gConsole->Progress(percent, gPack->ops->PackOffsetText(gPack));
    }
}

void OnItemAdded(std::int32_t /*index*/, const std::u16string& path) {
    if (gAddedFiles)
        gAddedFiles->push_back(path);
}

// A path from the command line as the library will touch it: the library takes '\' as a
// separator too, so checks made here must look at the same file.
std::string FileSystemPath(const std::string& arg) {
    return ToFileSystemPath(Utf8ToUtf16(arg));
}

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "fernpack: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

// --- arguments -------------------------------------------------------------------------

struct OptionDef {
    std::string_view name;  // with the leading "--"
    bool takesValue;
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;
    std::string problem;  // non-empty on misuse

    const std::string* Option(std::string_view name) const {
        const std::string* found = nullptr;
        for (const auto& [key, value] : options) {
            if (key == name)
                found = &value;  // the last one given counts
        }
        return found;
    }
};

// Splits argv[first...] into positional arguments and the options in known. Options may
// stand anywhere, as "--name value" or "--name=value"; "--" ends them.
ParsedArgs ParseArgs(int argc, char** argv, int first, const std::vector<OptionDef>& known) {
    ParsedArgs out;
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        auto def = std::find_if(known.begin(), known.end(),
                                [&](const OptionDef& d) { return d.name == name; });
        if (def == known.end()) {
            out.problem = "unknown option " + name;
            return out;
        }
        if (def->takesValue && !hasValue) {
            if (i + 1 >= argc) {
                out.problem = "option " + name + " needs a value";
                return out;
            }
            value = argv[++i];
        } else if (!def->takesValue && hasValue) {
            out.problem = "option " + name + " takes no value";
            return out;
        }
        out.options.emplace_back(name, value);
    }
    return out;
}

bool ParseInt(const std::string& text, int low, int high, int& result) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    if (value < low || value > high)
        return false;
    result = value;
    return true;
}

// --- opening ---------------------------------------------------------------------------

// Frees the object on every path out of a command.
struct PackOwner {
    PackArchive* pack = nullptr;
    ~PackOwner() {
        if (pack)
            pack->ops->FreePack(pack);
        gPack = nullptr;
    }
};

PackArchive* NewPack(ItemCallback item, ProgressCallback progress) {
    PackArchive* pack = NewPackArchive(item, progress, 0);
    if (!pack)
        gConsole->Error("out of memory");
    gPack = pack;
    return pack;
}

// Checks what the library cannot tell apart from an empty pack (a missing file, a
// folder, fewer bytes than a header), then reads the index. Null when the pack cannot
// be used; the reason has been reported.
PackArchive* OpenPackFile(PackOwner& owner, const std::string& packPath,
                          ProgressCallback progress) {
    const std::string fsPath = FileSystemPath(packPath);
    struct stat info {};
    if (stat(fsPath.c_str(), &info) != 0) {
        gConsole->Error("cannot open " + packPath + ": " + std::strerror(errno));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        gConsole->Error(packPath + ": not a file");
        return nullptr;
    }
    if (info.st_size < 16) {
        gConsole->Error(packPath + ": not a pack (shorter than its 16-byte header)");
        return nullptr;
    }
    int fd = open(fsPath.c_str(), O_RDONLY);
    if (fd < 0) {
        gConsole->Error("cannot open " + packPath + ": " + std::strerror(errno));
        return nullptr;
    }
    close(fd);
    owner.pack = NewPack(nullptr, progress);
    if (!owner.pack)
        return nullptr;
    owner.pack->ops->OpenPack(owner.pack, Utf8ToUtf16(packPath), 0);
    if (gConsole->Reported())
        return nullptr;
    return owner.pack;
}

int Status() {
    return gConsole->Reported() ? kExitFailed : kExitOk;
}

bool FinishStdout() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    // A reader that went away (fernpack list | head) needs no message.
    if (errno != EPIPE)
        gConsole->Error(std::string("cannot write output: ") + std::strerror(errno));
    return false;
}

size_t CountMarked(const PackArchive* pack) {
    return static_cast<size_t>(std::count_if(pack->entryList.begin(), pack->entryList.end(),
                                             [](const PackEntry& e) { return e.selected != 0; }));
}

// --- create ----------------------------------------------------------------------------

// Files that AddFolder listed but the build stored no record for (a file that could not
// be opened, or a path cut to the path field's width, is passed over without a message).
// Records follow the build list in order, so one walk pairs them up.
std::vector<std::u16string> FilesNotStored(const std::vector<std::u16string>& added,
                                           const std::vector<PackEntry>& entries) {
    std::vector<std::u16string> missing;
    size_t next = 0;
    for (const std::u16string& source : added) {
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

int Create(int argc, char** argv) {
    ParsedArgs args = ParseArgs(
        argc, argv, 2,
        {{"--patterns", true}, {"--level", true}, {"--memory", true}, {"--no-recurse", false}});
    if (!args.problem.empty())
        return UsageError(args.problem);
    if (args.positional.size() < 2)
        return UsageError("create needs PACK and at least one FOLDER");
    int level = 9;
    int memoryMB = 8;
    std::string patterns = "*.*";
    if (const std::string* v = args.Option("--level"); v && !ParseInt(*v, -1, 9, level)) {
        return UsageError("--level takes a number from -1 to 9");
    }
    // Each of the two work buffers is memoryMB MiB and must stay below 2 GiB.
    if (const std::string* v = args.Option("--memory"); v && !ParseInt(*v, 1, 2047, memoryMB)) {
        return UsageError("--memory takes a number of MiB from 1 to 2047");
    }
    if (const std::string* v = args.Option("--patterns"))
        patterns = *v;
    const bool recursive = args.Option("--no-recurse") == nullptr;

    const std::string packPath = args.positional[0];
    const std::vector<std::string> folders(args.positional.begin() + 1, args.positional.end());

    std::error_code error;
    const std::filesystem::path target(FileSystemPath(packPath));
    if (target.filename().empty() || std::filesystem::is_directory(target, error)) {
        gConsole->Error(packPath + ": not a file name");
        return kExitFailed;
    }
    for (const std::string& folder : folders) {
        if (!std::filesystem::is_directory(FileSystemPath(folder), error)) {
            gConsole->Error(folder + ": not a folder");
        }
    }
    if (gConsole->Reported())
        return kExitFailed;

    std::vector<std::u16string> added;
    gAddedFiles = &added;
    PackOwner owner;
    PackArchive* pack = owner.pack = NewPack(OnItemAdded, OnProgress);
    if (!pack)
        return kExitFailed;
    const std::u16string patterns16 = Utf8ToUtf16(patterns);
    for (const std::string& folder : folders) {
        pack->ops->AddFolder(pack, Utf8ToUtf16(folder), patterns16, level, recursive ? 1 : 0, 0);
    }
    if (pack->ops->FileCount(pack) == 0) {
        gConsole->Error("no files to pack");
        return kExitFailed;
    }

    // The pack is written under a temporary name beside PACK and renamed into place only
    // once it is complete, so PACK is never a half-written file.
    std::filesystem::path tempPath =
        target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX");
    std::string tempName = tempPath.string();
    if (tempName.size() >= sizeof gTempPath) {
        gConsole->Error(packPath + ": name too long");
        return kExitFailed;
    }
    std::memcpy(gTempPath, tempName.c_str(), tempName.size() + 1);
    int fd = mkstemp(gTempPath);
    if (fd < 0) {
        gConsole->Error("cannot create a file beside " + packPath + ": " + std::strerror(errno));
        return kExitFailed;
    }
    gTempSet = 1;
    tempName = gTempPath;
    // mkstemp makes the file private; a pack gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);

    const std::int64_t length = pack->ops->CreatePack(pack, Utf8ToUtf16(tempName), 0, memoryMB);
    gConsole->EndProgress();

    for (const std::u16string& source : FilesNotStored(added, pack->entryList)) {
        gConsole->Error("not stored: " + Printable(source));
    }
    struct stat info {};
    if (!gConsole->Reported() &&
        (stat(tempName.c_str(), &info) != 0 || info.st_size != length || length <= 16)) {
        gConsole->Error("the pack was not written completely");
    }
    if (gConsole->Reported()) {
        RemoveTempFile();
        gConsole->Error(packPath + " not written");
        return kExitFailed;
    }
    if (std::rename(tempName.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        RemoveTempFile();
        gConsole->Error("cannot write " + packPath + ": " + std::strerror(renameError));
        return kExitFailed;
    }
    gTempSet = 0;
    return kExitOk;
}

// --- list ------------------------------------------------------------------------------

int List(int argc, char** argv) {
    ParsedArgs args = ParseArgs(argc, argv, 2, {});
    if (!args.problem.empty())
        return UsageError(args.problem);
    if (args.positional.size() != 1)
        return UsageError("list needs exactly one PACK");
    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, args.positional[0], nullptr);
    if (!pack)
        return kExitFailed;
    size_t index = 0;
    for (const PackEntry& entry : pack->entryList) {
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

// --- extract ---------------------------------------------------------------------------

int Extract(int argc, char** argv) {
    ParsedArgs args = ParseArgs(argc, argv, 2, {});
    if (!args.problem.empty())
        return UsageError(args.problem);
    if (args.positional.size() < 2)
        return UsageError("extract needs PACK and DEST");
    const std::string& packPath = args.positional[0];
    const std::string& destination = args.positional[1];
    // An empty DEST would put the records' paths at the root of the file system.
    if (destination.empty())
        return UsageError("DEST is empty");

    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, packPath, OnProgress);
    if (!pack)
        return kExitFailed;

    // The library creates the folders below DEST; DEST itself is ours to make.
    std::error_code error;
    const std::string fsDestination = FileSystemPath(destination);
    std::filesystem::create_directories(fsDestination, error);
    if (!std::filesystem::is_directory(fsDestination, error)) {
        gConsole->Error("cannot create " + destination);
        return kExitFailed;
    }

    if (pack->entryList.empty())
        return Status();  // nothing to write
    const std::u16string destination16 = Utf8ToUtf16(destination);
    size_t wanted = pack->entryList.size();
    if (args.positional.size() == 2) {
        pack->ops->ExtractAll(pack, destination16, 0);
    } else {
        for (size_t i = 2; i < args.positional.size(); ++i) {
            const std::string& path = args.positional[i];
            if (!pack->ops->SelectEntry(pack, Utf8ToUtf16(path))) {
                gConsole->Error("no entry " + path + " in " + packPath);
            }
        }
        wanted = CountMarked(pack);
        if (wanted > 0)
            pack->ops->ExtractSelected(pack, destination16, 0);
    }
    gConsole->EndProgress();
    const auto written = static_cast<size_t>(pack->ops->ExtractedCount(pack));
    if (written < wanted) {
        gConsole->Error("extracted " + std::to_string(written) + " of " + std::to_string(wanted) +
                        " records");
    }
    return Status();
}

// --- cat -------------------------------------------------------------------------------

int Cat(int argc, char** argv) {
    ParsedArgs args = ParseArgs(argc, argv, 2, {});
    if (!args.problem.empty())
        return UsageError(args.problem);
    if (args.positional.size() != 2)
        return UsageError("cat needs PACK and one PATH");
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
        gConsole->Error("no entry " + path + " in " + packPath);
        return kExitFailed;
    }
    EntryHandle* handle = pack->ops->OpenEntry(pack, path16);
    if (!handle) {
        if (!gConsole->Reported())
            gConsole->Error("cannot read " + path + " from " + packPath);
        return kExitFailed;
    }
    // Bytes of an entry with a damaged part are not handed on.
    if (!gConsole->Reported()) {
        const auto size = static_cast<size_t>(pack->ops->EntryHandleSize(pack, handle));
        const std::uint8_t* data = pack->ops->EntryHandleData(pack, handle);
        if (size > 0)
            std::fwrite(data, 1, size, stdout);
        FinishStdout();
    }
    pack->ops->CloseEntry(pack, handle);
    return Status();
}

// --- verify ----------------------------------------------------------------------------

// Re-runs of an extraction that a CRC mismatch ended early. Each re-run walks the whole
// index, so a pack full of bad records is not checked to its end.
constexpr int kMaxCrcReruns = 20;

int Verify(int argc, char** argv) {
    ParsedArgs args = ParseArgs(argc, argv, 2, {});
    if (!args.problem.empty())
        return UsageError(args.problem);
    if (args.positional.size() != 1)
        return UsageError("verify needs exactly one PACK");
    const std::string& packPath = args.positional[0];
    PackOwner owner;
    PackArchive* pack = OpenPackFile(owner, packPath, nullptr);
    if (!pack)
        return kExitFailed;
    const size_t count = pack->entryList.size();
    if (count == 0)
        return Status();

    // Records are checked by extracting them into the entry cache, which keeps them until
    // the index is read again. To bound memory, the index is taken in chunks of whole
    // runs of one path (what SelectEntryAt marks), each worth at most `budget` bytes of
    // stated size, at most about 128 chunks; the pack is reopened for each chunk.
    struct Chunk {
        size_t begin, end;
        std::vector<size_t> runStarts;
    };
    constexpr std::uint64_t kRecordCap = std::uint64_t{1} << 31;
    std::uint64_t total = 0;
    for (const PackEntry& e : pack->entryList) total += std::min(e.unpackedSize, kRecordCap);
    const std::uint64_t budget = std::max<std::uint64_t>(std::uint64_t{64} << 20, total / 64);
    std::vector<Chunk> chunks;
    for (size_t k = 0; k < count;) {
        Chunk chunk{k, k, {}};
        std::uint64_t used = 0;
        while (k < count) {
            size_t runEnd = k + 1;
            std::uint64_t runSize = std::min(pack->entryList[k].unpackedSize, kRecordCap);
            while (runEnd < count &&
                   SamePackEntryPath(pack->entryList[k], pack->entryList[runEnd])) {
                runSize += std::min(pack->entryList[runEnd].unpackedSize, kRecordCap);
                ++runEnd;
            }
            if (k > chunk.begin && used + runSize > budget)
                break;
            chunk.runStarts.push_back(k);
            used += runSize;
            k = runEnd;
        }
        chunk.end = k;
        chunks.push_back(std::move(chunk));
    }

    const std::u16string packPath16 = Utf8ToUtf16(packPath);
    size_t verified = 0;
    int reruns = 0;
    for (size_t c = 0; c < chunks.size(); ++c) {
        if (c > 0) {
            pack->ops->ResetPack(pack);
            if (static_cast<size_t>(pack->ops->OpenPack(pack, packPath16, 0)) != count) {
                gConsole->Error(packPath + " changed while it was verified");
                break;
            }
        }
        for (size_t start : chunks[c].runStarts) {
            pack->ops->SelectEntryAt(pack, static_cast<std::int32_t>(start));
        }
        size_t marked = CountMarked(pack);
        while (marked > 0) {
            pack->ops->ExtractSelectedToMemory(pack, 0);
            verified += static_cast<size_t>(pack->ops->ExtractedCount(pack));
            const size_t left = CountMarked(pack);
            // Marks are left only after a CRC mismatch ended the run early.
            if (left == 0 || left >= marked)
                break;
            if (++reruns > kMaxCrcReruns) {
                gConsole->Error("verify stopped after " + std::to_string(kMaxCrcReruns) +
                                " CRC errors");
                break;
            }
            marked = left;
        }
        if (reruns > kMaxCrcReruns)
            break;
    }
    if (verified < count) {
        gConsole->Error("verified " + std::to_string(verified) + " of " + std::to_string(count) +
                        " records");
    }
    return Status();
}

int Run(int argc, char** argv) {
    if (argc < 2)
        return UsageError("no command given");
    const std::string command = argv[1];
    bool help = command == "-h";
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--help")
            help = true;
    }
    if (help) {
        std::printf("%s%s", kUsage, kHelp);
        return FinishStdout() ? kExitOk : kExitFailed;
    }
    if (command == "create")
        return Create(argc, argv);
    if (command == "list")
        return List(argc, argv);
    if (command == "extract")
        return Extract(argc, argv);
    if (command == "cat")
        return Cat(argc, argv);
    if (command == "verify")
        return Verify(argc, argv);
    return UsageError("unknown command " + command);
}

}  // namespace
}  // namespace fernhollow::tools

int main(int argc, char** argv) {
    using namespace fernhollow;
    static tools::Console console;
    tools::gConsole = &console;
    SetMessageBoxBackend(&console);
    SetShutdownHook(tools::OnFatalEnd);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, tools::OnSignal);
    // Output errors are seen by the writes themselves.
    signal(SIGPIPE, SIG_IGN);
    const int status = tools::Run(argc, argv);
    SetMessageBoxBackend(nullptr);
    return status;
}
