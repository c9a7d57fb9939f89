// Winsock: WSAStartup once before the first test, closesocket, WSAPoll, and ioctlsocket
// for the calls that must not wait (Winsock has no MSG_DONTWAIT).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>
#include <string>

#include "tests/support/socket.h"

namespace fernhollow::test {

namespace {

// Winsock's counted start-up, held for the life of the process.
struct WinsockStarted {
    // A throw here happens during static initialization, before main, where nothing can catch it,
    // so a failed start-up ends the process.
    WinsockStarted() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("WSAStartup failed");
    }
    ~WinsockStarted() { WSACleanup(); }
};
const WinsockStarted winsockStarted;

SOCKET Native(SocketHandle socket) {
    return static_cast<SOCKET>(socket);
}

// Takes address and port in host byte order and swaps both for the wire: 0x7f000001 becomes
// 127.0.0.1.
sockaddr_in Address(std::uint32_t address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<u_short>(port));
    result.sin_addr.s_addr = htonl(address);
    return result;
}

// Must run straight after the socket call, because a later Winsock call may replace the thread's
// last error. Counts pass through unchanged, including the 0 by which recv reports that the peer
// has finished sending.
long Outcome(int n) {
    if (n != SOCKET_ERROR)
        return n;
    const int error = WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAETIMEDOUT ? kWouldWait : kSocketFailed;
}

// Runs call with the socket in non-blocking mode when wait is false.
template <typename Call>
long Maybe(SocketHandle socket, bool wait, Call call) {
    u_long on = 1;
    if (!wait)
        ioctlsocket(Native(socket), FIONBIO, &on);
    // The error is read inside Outcome before the mode is switched back, so the second ioctlsocket
    // cannot disturb it.
    const long result = Outcome(call());
    if (!wait) {
        // The earlier mode is not queried: after a call with wait false the socket is blocking,
        // whatever it was before.
        u_long off = 0;
        ioctlsocket(Native(socket), FIONBIO, &off);
    }
    return result;
}

// send and recv take an int length. A size of 0x80000000 would turn negative in the cast, so it
// becomes 0x7fffffff and the caller sees a shorter count.
int Clamp(std::size_t size) {
    return size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
}

}  // namespace

SocketHandle OpenTcpSocket() {
    // Without the no-inherit flag, a child process started with handle inheritance could hold a
    // copy that keeps the connection open after closesocket here.
    const SOCKET socket =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET)
        throw std::runtime_error("socket failed: " + std::to_string(WSAGetLastError()));
    return socket;
}

void CloseSocket(SocketHandle socket) {
    closesocket(Native(socket));
}

void ResetSocket(SocketHandle socket) {
    // Linger switched on with zero seconds makes closesocket drop unsent data and reset the
    // connection instead of closing it in order.
    linger reset{1, 0};
    setsockopt(Native(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
               sizeof reset);
    closesocket(Native(socket));
}

void SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds timeout) {
    // Winsock takes this timeout as a DWORD of milliseconds, not a timeval, and 0 means wait
    // without limit. A receive that runs out of time comes back from Outcome as kWouldWait.
    const DWORD ms = static_cast<DWORD>(timeout.count());
    setsockopt(Native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
               sizeof ms);
}

void SetReceiveBuffer(SocketHandle socket, int bytes) {
    setsockopt(Native(socket), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

bool BindSocket(SocketHandle socket, std::uint32_t address, int port) {
    const sockaddr_in local = Address(address, port);
    return bind(Native(socket), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

bool ListenOn(SocketHandle socket, int backlog) {
    return listen(Native(socket), backlog) == 0;
}

// Gives the port the system picked after a bind to port 0; a result of 0 means the lookup failed.
int LocalPort(SocketHandle socket) {
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(Native(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

std::string ConnectSocket(SocketHandle socket, std::uint32_t address, int port) {
    const sockaddr_in remote = Address(address, port);
    if (connect(Native(socket), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
        return "";
    return "Winsock error " + std::to_string(WSAGetLastError());
}

long SendSome(SocketHandle socket, const char* data, std::size_t size, bool wait) {
    return Maybe(socket, wait, [&] { return send(Native(socket), data, Clamp(size), 0); });
}

long ReceiveSome(SocketHandle socket, char* data, std::size_t size, bool wait) {
    return Maybe(socket, wait, [&] { return recv(Native(socket), data, Clamp(size), 0); });
}

bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout) {
    WSAPOLLFD ready{Native(socket), POLLRDNORM, 0};
    // A hang-up or socket error also counts as ready, so true does not promise data: the next
    // receive may return 0 or fail. A timeout (0) and a failed poll (-1) both give false.
    return WSAPoll(&ready, 1, static_cast<INT>(timeout.count())) > 0;
}

void ShutdownSend(SocketHandle socket) {
    shutdown(Native(socket), SD_SEND);
}

}  // namespace fernhollow::test
