// The temporary pack file on POSIX. On Linux, where the folder's file system has them, an
// unnamed file (O_TMPFILE): the pack library writes it through /proc/self/fd/N, and Keep
// links it under a name of this process's own (linkat) and renames that over the target, so
// a killed run leaves nothing but, at most, that one short-lived name. Elsewhere a new file
// named by TemporaryName (it carries the process id), renamed into place. Either way the
// temporaries that ended processes left in the folder are removed first.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "platform/temp_file.h"
#include "platform/text.h"

namespace fernhollow {
namespace {

// The pending file's name where a signal handler can reach it without allocating; an
// unnamed file has none until Keep links it.
char gPendingPath[4096];
volatile std::sig_atomic_t gPendingSet = 0;
int gUnnamed = -1;  // the unnamed file's descriptor, held open until Keep

// Sets the name a signal removes; false when it does not fit.
bool SetPending(const std::string& path) {
    if (path.size() >= sizeof gPendingPath)
        return false;
    gPendingSet = 0;
    std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
    gPendingSet = 1;
    return true;
}

std::string TemporaryPath(const std::filesystem::path& target) {
    return (target.parent_path() /
            Utf16ToUtf8(TemporaryName(Utf8ToUtf16(target.filename().string()))))
        .string();
}

std::string Folder(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace

TempFile::Created TempFile::CreateBeside(const std::filesystem::path& target) {
    const std::string folder = Folder(target);
    if (target.string().size() >= sizeof gPendingPath ||
        TemporaryPath(target).size() >= sizeof gPendingPath) {
        return Created::NameTooLong;
    }
    RemoveEndedTemporaries(Utf8ToUtf16(folder));
    if (::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            gUnnamed = fd;
            pending_ = true;
            path_ = "/proc/self/fd/" + std::to_string(fd);
            return Created::Ok;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error_ = errno;
            return Created::Failed;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = TemporaryPath(target);
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            SetPending(name);
            pending_ = true;
            path_ = name;
            ::close(fd);
            return Created::Ok;
        }
        if (errno != EEXIST)
            break;
    }
    error_ = errno;
    return Created::Failed;
}

int TempFile::RenameOver(const std::string& from, const std::filesystem::path& target) {
    std::string named = from;
    if (gUnnamed >= 0) {
        // The unnamed file gets a name of this process's own first.
        for (int attempt = 0; attempt < 100; ++attempt) {
            named = TemporaryPath(target);
            if (!SetPending(named))
                return ENAMETOOLONG;
            if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0)
                break;
            gPendingSet = 0;
            if (errno != EEXIST)
                return errno;
        }
        if (gPendingSet == 0)
            return EEXIST;
        ::close(gUnnamed);
        gUnnamed = -1;
    }
    if (std::rename(named.c_str(), target.c_str()) != 0)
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
    // An unnamed file goes when its descriptor is closed (or the process ends).
    if (gUnnamed >= 0) {
        close(gUnnamed);
        gUnnamed = -1;
    }
}

}  // namespace fernhollow
