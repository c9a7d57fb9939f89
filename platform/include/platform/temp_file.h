// A file written beside its target that ends in exactly one of two ways: Keep puts it in
// place as the target, Discard removes it. Until then it is "pending", and a signal or a
// fatal error removes it through RemovePending, so an interrupted run never leaves a
// half-written file behind. Where the file system allows, the file has no name at all until
// Keep (Linux O_TMPFILE), so not even kill -9 leaves one; elsewhere its name carries the
// process id, and the next CreateBeside in the folder removes those of ended processes.
#pragma once

#include <filesystem>
#include <string>

namespace fernhollow {

class TempFile {
  public:
    enum class Created { Ok, NameTooLong, Failed };

    TempFile() = default;
    // Discards the file when neither Keep nor Discard ended it: no path out of a scope
    // leaves it behind.
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Removes the temporaries ended processes left in target's folder
    // (RemoveEndedTemporaries), then creates a new empty file there with the permissions of
    // any new file (0666 less the umask): unnamed where the file system has such files
    // (path() is then /proc/self/fd/N), else named by TemporaryName. NameTooLong when the
    // name does not fit the signal-safe buffer; Failed with errno in error() when the file
    // cannot be made. One TempFile may be pending in the process at a time.
    [[nodiscard]] Created CreateBeside(const std::filesystem::path& target);

    // errno of the failed CreateBeside.
    int error() const { return error_; }
    // A path that opens the file once created (for the writer; not for messages).
    const std::string& path() const { return path_; }

    // Renames the file to target. 0, or errno of the rename (the file is discarded then).
    [[nodiscard]] int Keep(const std::filesystem::path& target);

    // Removes the file; nothing when it is not pending.
    void Discard();

    // Removes the pending file, if any. Async-signal-safe: for signal handlers and the
    // hook that ends the process on a fatal error.
    static void RemovePending();

  private:
    // Puts the pending file `from` in place as target, after which a signal no longer
    // removes it. 0, or errno of the failed step. One per platform.
    static int RenameOver(const std::string& from, const std::filesystem::path& target);

    std::string path_;
    int error_ = 0;
    bool pending_ = false;
};

// Sends the signals that end a run from outside (interrupt, termination, hang-up, and
// Ctrl+Break on Windows) to handler; on POSIX a closed output pipe is ignored, as the
// writes themselves see it.
void RemoveTempFileOnSignals(void (*handler)(int));

}  // namespace fernhollow
