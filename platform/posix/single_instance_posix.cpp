// A lock file and a Unix socket in the user's runtime folder ($XDG_RUNTIME_DIR, else a
// folder of the user's own in /tmp). The first copy holds the lock (flock: released by the
// kernel however the process ends) and listens on the socket; a later copy, finding the
// lock taken, connects and writes one byte.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/single_instance.h"

namespace fernhollow {
namespace {

std::atomic<bool> forwardRequested{false};

// $XDG_RUNTIME_DIR/, else /tmp/fernhollow-<uid>/ (made 0700, and only if it is ours).
std::string RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/')
        return std::string(runtime) + "/";
    const std::string folder = "/tmp/fernhollow-" + std::to_string(getuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 077) != 0)
        return {};
    return folder + "/";
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the running copy to come forward; it may still be setting up its socket.
void AskTheRunningCopy(const std::string& path) {
    sockaddr_un address{};
    if (!SocketAddress(path, address))
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
        const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sock < 0)
            return;
        if (connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const char byte = '\n';
            (void)!write(sock, &byte, 1);
            close(sock);
            return;
        }
        close(sock);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
}

// Accepts later copies' requests for the rest of the process.
void ListenForLaterCopies(int listener) {
    std::thread([listener] {
        for (;;) {
            const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            char byte = 0;
            if (read(peer, &byte, 1) == 1)
                forwardRequested.store(true);
            close(peer);
        }
    }).detach();
}

}  // namespace

bool ClaimSingleInstance(const std::string& name) {
    const std::string folder = RuntimeFolder();
    if (folder.empty())
        return true;  // nowhere to meet: run as the only copy
    const std::string base = folder + name;
    const int lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return true;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        close(lock);
        AskTheRunningCopy(base + ".socket");
        return false;
    }
    // Held, deliberately never closed: the lock lasts as long as this process.
    const std::string path = base + ".socket";
    sockaddr_un address{};
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || !SocketAddress(path, address))
        return true;
    unlink(path.c_str());  // a socket left by a copy that ended without removing it
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        close(listener);
        return true;
    }
    ListenForLaterCopies(listener);
    return true;
}

bool TakeForwardRequest() {
    return forwardRequested.exchange(false);
}

}  // namespace fernhollow
