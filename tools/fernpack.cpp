// fernpack: builds, lists, extracts and checks packs through the pack library's own
// operations. The build uses it to pack www/.
//
// Exit status: 0 when everything succeeded, 1 when anything was reported or failed
// (a fatal library error included), 2 for a usage error.

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "console.h"
#include "platform/message_box.h"
#include "platform/shutdown.h"
#include "platform/temp_file.h"
#include "run_state.h"

namespace fernhollow::tools {
namespace {

// Printed after every usage error, and ahead of kHelp when help is asked for. The parser goes by
// the rows of Commands(), not by this text, so a new option has to be entered in both.
constexpr char kUsage[] =
    "usage: fernpack create PACK FOLDER... [--patterns TEXT] [--level N] [--memory MB]"
    " [--no-recurse]\n"
    "                       [--jobs N] [--compressor libdeflate|zlib] [--cache FOLDER]\n"
    "                       [--exclude PATTERNS]\n"
    "       fernpack list PACK\n"
    "       fernpack extract PACK DEST [PATH...] [--jobs N]\n"
    "       fernpack cat PACK PATH\n"
    "       fernpack verify PACK [--jobs N]\n"
    "       fernpack --help\n";

// The defaults and limits quoted here, such as level 9 and 4 MiB, are repeated by hand from the
// code that reads create's options; a change there needs one here.
constexpr char kHelp[] =
    "\n"
    "  create   packs the files of each FOLDER into PACK. --patterns selects files by\n"
    "           extension or name, elements joined by '|' (default \"*.*\": every file);\n"
    "           --level is the compression level, -1 to 12 (9 with zlib; default 9, -1\n"
    "           is 6); --memory the size of each work buffer in MiB, 1 to 2047 (default\n"
    "           4; larger files are stored in parts); --no-recurse leaves subfolders out.\n"
    "           --jobs compresses that many files side by side, each with buffers of its\n"
    "           own (default: one per processor); the pack is the same for any number.\n"
    "           --compressor writes the zlib streams with libdeflate (default) or zlib.\n"
    "           --cache keeps each compressed stream in FOLDER and takes it from there\n"
    "           when the same data is packed again. --exclude leaves out the files whose\n"
    "           path below FOLDER matches a pattern ('*' any characters, '/' included;\n"
    "           '?' one), patterns joined by ';' (\"*.map;drafts/*\"). PACK appears only\n"
    "           when it is complete. A file of 2 GiB or more is not stored.\n"
    "  list     one line per record: index, part number, unpacked size, stream length,\n"
    "           CRC-32 and path, separated by tabs.\n"
    "  extract  writes every record, or those of the given PATHs, below DEST. Each file\n"
    "           appears whole or not at all; one that cannot be written is named with\n"
    "           the reason, and what stood at its name stays. --jobs writes that many\n"
    "           files side by side (default: one per processor); the output is the same.\n"
    "  cat      writes the bytes of the entry PATH to standard output.\n"
    "  verify   decompresses every record and checks its CRC-32; writes nothing.\n"
    "           --jobs checks that many records side by side (default: one per\n"
    "           processor).\n"
    "\n"
    "FOLDER is taken as given, and its text decides the stored paths: /srv/www stores\n"
    "\\www\\index.html, www stores \\index.html, and www/ stores index.html, which\n"
    "extract refuses to write (it has no leading separator).\n"
    "Paths in a pack use backslashes; PATH may use either separator and any letter case.\n"
    "Exit status: 0 success, 1 something was reported or failed, 2 usage error.\n";

// As maxArgs this means no upper limit: `count > maxArgs` cannot be true for the largest size_t.
constexpr std::size_t kAnyCount = std::numeric_limits<std::size_t>::max();

// One row per command: its options, how many positional arguments it takes, the usage
// problem named when the count is wrong, and the function that runs it.
struct Command {
    std::string_view name;
    // ParseArgs refuses an option that has no entry here, even if the command's function asks for
    // it by name.
    std::vector<OptionDef> options;
    // Both bounds are inclusive and leave out the command's own name. Command functions may rely
    // on them: CreateCommand reads positional[0] without a check because its row demands at least
    // 2.
    std::size_t minArgs;
    std::size_t maxArgs;
    std::string_view countProblem;
    int (*run)(const ParsedArgs&);
};

const std::vector<Command>& Commands() {
    // Built on the first call and kept until the process ends, so the reference returned stays
    // valid while a command runs.
    static const std::vector<Command> commands = {
        {"create",
         {{"--patterns", true},
          {"--level", true},
          {"--memory", true},
          {"--no-recurse", false},
          {"--jobs", true},
          {"--compressor", true},
          {"--cache", true},
          {"--exclude", true}},
         2,
         kAnyCount,
         "create needs PACK and at least one FOLDER",
         CreateCommand},
        {"list", {}, 1, 1, "list needs exactly one PACK", ListCommand},
        {"extract",
         {{"--jobs", true}},
         2,
         kAnyCount,
         "extract needs PACK and DEST",
         ExtractCommand},
        {"cat", {}, 2, 2, "cat needs PACK and one PATH", CatCommand},
        {"verify", {{"--jobs", true}}, 1, 1, "verify needs exactly one PACK", VerifyCommand},
    };
    return commands;
}

// "-h" as the command, or "--help" anywhere before "--".
bool AsksForHelp(int argc, char** argv) {
    // Reads argv[1] unchecked, so Run has to rule out argc < 2 first. In a later place "-h" is an
    // ordinary argument: "list -h" names a pack.
    if (std::string_view(argv[1]) == "-h")
        return true;
    // This looks at the raw arguments before any option is parsed, so "create --cache --help" asks
    // for help and does not name a cache folder.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        if (std::string_view(argv[i]) == "--help")
            return true;
    }
    return false;
}

// Finds the command, checks its arguments and returns the exit status. The first check that fails
// decides the message, and no command function is called until all of them have passed.
int Run(int argc, char** argv) {
    if (argc < 2)
        return UsageError("no command given");
    if (AsksForHelp(argc, argv)) {
        std::printf("%s%s", kUsage, kHelp);
        return FinishStdout() ? kExitOk : kExitFailed;
    }
    const std::string name = argv[1];
    for (const Command& command : Commands()) {
        if (command.name != name)
            continue;
        // Parsing starts behind the program name and the command, so options have to follow the
        // command: "fernpack --jobs 4 list" fails as the unknown command "--jobs".
        const ParsedArgs args = ParseArgs(argc, argv, 2, command.options);
        // This has to come before the count, since parsing stopped at the misuse and `positional`
        // may be incomplete. For "cat a.pack --bad x" the count would be 1, and the message would
        // blame the number of arguments.
        if (!args.problem.empty())
            return UsageError(args.problem);
        const std::size_t count = args.positional.size();
        if (count < command.minArgs || count > command.maxArgs)
            return UsageError(std::string(command.countProblem));
        return command.run(args);
    }
    return UsageError("unknown command " + name);
}

// A fatal library error ends the process through EndProcess(), whose own exit status
// is 0. fernpack's run has failed then, so the hook ends it with status 1 instead; the
// message has been printed by the Console already.
void OnFatalEnd() {
    // _Exit runs no destructors, so pending temporary files are dealt with here and not left to
    // the TempFile objects.
    TempFile::RemovePending();
    // _Exit need not flush stdio buffers; without these two calls, output already printed could be
    // lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kExitFailed);
}

// Deals with the temporary files, then hands the signal on, so that the parent process sees the
// signal's own effect and not an ordinary exit status. Whatever is added here runs inside a signal
// handler, so it must not use stdio, allocate memory or take locks.
void OnSignal(int signal) {
    TempFile::RemovePending();
    // The default action has to be back in place before the raise, or the signal would enter this
    // function again.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

// Writes to standard error directly and not through the Console, so Reported() stays as it was.
// The status takes effect only if the caller returns it.
int UsageError(const std::string& problem) {
    std::fprintf(stderr, "fernpack: %s\n%s", problem.c_str(), kUsage);
    return kExitUsage;
}

}  // namespace fernhollow::tools

int main(int argc, char** argv) {
    using namespace fernhollow;
    // Static, so the object outlives main's own scope; the pointer given to SetConsole is not
    // taken back at the end.
    static tools::Console console;
    tools::SetConsole(&console);
    // The backend and both hooks are installed before Run, so that they are in place for whatever
    // a command meets.
    SetMessageBoxBackend(&console);
    SetShutdownHook(tools::OnFatalEnd);
    RemoveTempFileOnSignals(tools::OnSignal);
    const int status = tools::Run(argc, argv);
    // Detaches the console from the library before static destruction, in which the object itself
    // is destroyed.
    SetMessageBoxBackend(nullptr);
    return status;
}
