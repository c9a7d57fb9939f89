// The temporary pack file on POSIX: mkstemp beside the target, renamed into place.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/temp_file.h"

namespace fernhollow::tools {
namespace {

// The pending file's name where a signal handler can reach it without allocating.
char gPendingPath[4096];
volatile std::sig_atomic_t gPendingSet = 0;

}  // namespace

TempFile::Created TempFile::CreateBeside(const std::filesystem::path& target) {
    const std::filesystem::path name =
        target.parent_path() / ("." + target.filename().string() + ".tmp-XXXXXX");
    const std::string pattern = name.string();
    if (pattern.size() >= sizeof gPendingPath)
        return Created::NameTooLong;
    std::memcpy(gPendingPath, pattern.c_str(), pattern.size() + 1);
    const int fd = mkstemp(gPendingPath);
    if (fd < 0) {
        error_ = errno;
        return Created::Failed;
    }
    gPendingSet = 1;
    pending_ = true;
    path_ = gPendingPath;
    // mkstemp makes the file private; the file it stands for gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return Created::Ok;
}

int TempFile::RenameOver(const std::string& from, const std::filesystem::path& target) {
    if (std::rename(from.c_str(), target.c_str()) != 0)
        return errno;
    gPendingSet = 0;
    return 0;
}

void RemoveTempFileOnSignals(void (*handler)(int)) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, handler);
    std::signal(SIGPIPE, SIG_IGN);
}

void TempFile::RemovePending() {
    if (gPendingSet) {
        unlink(gPendingPath);
        gPendingSet = 0;
    }
}

}  // namespace fernhollow::tools
