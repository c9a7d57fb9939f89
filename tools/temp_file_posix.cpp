#include "tools/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fernhollow::tools {
namespace {

// The pending file's name where a signal handler can reach it without allocating.
char gPendingPath[4096];
volatile std::sig_atomic_t gPendingSet = 0;

}  // namespace

TempFile::~TempFile() {
    Discard();
}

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

int TempFile::Keep(const std::filesystem::path& target) {
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        Discard();
        return renameError;
    }
    pending_ = false;
    gPendingSet = 0;
    return 0;
}

void TempFile::Discard() {
    if (!pending_)
        return;
    pending_ = false;
    RemovePending();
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
