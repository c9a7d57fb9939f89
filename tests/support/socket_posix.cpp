/*
 * Implements the socket.h calls on BSD sockets, turning errno into return values or exceptions.
 * Address builds the network-order address for bind and connect. SendSome and ReceiveSome repeat
 * interrupted calls and pass the final result to Outcome, which maps it to a byte count,
 * kWouldWait or kSocketFailed. The timeout set by SetReceiveTimeout acts on a waiting ReceiveSome
 * and comes back as kWouldWait.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/socket.h"

namespace fernhollow::test {

namespace {

sockaddr_in Address(std::uint32_t address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    result.sin_addr.s_addr = htonl(address);
    return result;
}

// Must run straight after the socket call, before anything else can change errno.
long Outcome(ssize_t n) {
    if (n >= 0)
        return static_cast<long>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldWait : kSocketFailed;
}

}  // namespace

SocketHandle OpenTcpSocket() {
    // Setting close-on-exec in the same call leaves no moment in which another thread could start
    // a program that inherits the socket.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    return fd;
}

void CloseSocket(SocketHandle socket) {
    close(socket);
}

void ResetSocket(SocketHandle socket) {
    // Lingering switched on with a time of 0 makes close drop unsent data and send RST.
    linger reset{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(socket);
}

void SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    // Splits into seconds and microseconds: 1500 ms gives 1 and 500000. A timeout of 0 means
    // waiting without limit.
    timeval value{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
}

void SetReceiveBuffer(SocketHandle socket, int bytes) {
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool BindSocket(SocketHandle socket, std::uint32_t address, int port) {
    const sockaddr_in local = Address(address, port);
    return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool ListenOn(SocketHandle socket, int backlog) {
    return listen(socket, backlog) == 0;
}

int LocalPort(SocketHandle socket) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

std::string ConnectSocket(SocketHandle socket, std::uint32_t address, int port) {
    const sockaddr_in remote = Address(address, port);
    if (connect(socket, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
        return "";
    int error = errno;
    if (error == EINTR) {
        // A signal interrupted the wait; the connection goes on being made.
        pollfd done{socket, POLLOUT, 0};
        // Calling connect again would report an attempt already under way, so wait until the
        // socket becomes writable, which marks success and failure alike.
        while (poll(&done, 1, -1) < 0 && errno == EINTR) {
        }
        socklen_t length = sizeof error;
        // Replaces EINTR with the outcome of the attempt, 0 when it succeeded.
        getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
    }
    return error == 0 ? "" : std::strerror(error);
}

long SendSome(SocketHandle socket, const char* data, std::size_t size, bool wait) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE and by default
    // end the test process.
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    ssize_t n;
    do {
        n = send(socket, data, size, flags);
    } while (n < 0 && errno == EINTR);
    return Outcome(n);
}

long ReceiveSome(SocketHandle socket, char* data, std::size_t size, bool wait) {
    ssize_t n;
    do {
        n = recv(socket, data, size, wait ? 0 : MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return Outcome(n);
}

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
    pollfd ready{socket, POLLIN, 0};
    // poll reports errors and hang-ups even though only POLLIN is asked for, so a reset also
    // counts as readable.
    return poll(&ready, 1, static_cast<int>(timeout.count())) > 0;
}

void ShutdownSend(SocketHandle socket) {
    shutdown(socket, SHUT_WR);
}

}  // namespace fernhollow::test
