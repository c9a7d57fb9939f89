// What fernpack's commands share: exit statuses, the console, the pack object of the run
// (reached from the library's plain-function callbacks) and the steps every command that
// reads a pack takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console.h"
#include "pack/pack_archive.h"

namespace fernhollow::tools {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The run's console; set once by main before any command runs.
void SetConsole(Console* console);
Console& Out();

// Frees the object on every path out of a command.
class PackOwner {
  public:
    PackOwner() = default;
    ~PackOwner();
    PackOwner(const PackOwner&) = delete;
    PackOwner& operator=(const PackOwner&) = delete;

    // A new object with the given callbacks, owned from now on; null (reported) when
    // memory is short.
    PackArchive* Create(ItemCallback item, ProgressCallback progress);

  private:
    PackArchive* pack_ = nullptr;
};

// Checks what the library cannot tell apart from an empty pack (a missing file, a folder,
// fewer bytes than a header), then reads the index. Null when the pack cannot be used;
// the reason has been reported.
PackArchive* OpenPackFile(PackOwner& owner, const std::string& packPath, ProgressCallback progress);

// Progress callback: draws the bar for the run's pack object.
void OnProgress(float percent, std::uint64_t position);

// A path from the command line as the library will touch it: the library takes '\' as a
// separator too, so checks made here must look at the same file.
std::string FileSystemPath(const std::string& arg);

// kExitFailed when anything was reported, else kExitOk.
int Status();

// Flushes standard output; false (reported unless the reader went away) when it failed.
bool FinishStdout();

// Records of the loaded index marked for extraction.
std::size_t CountMarked(const PackArchive* pack);

}  // namespace fernhollow::tools
