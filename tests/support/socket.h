// The few socket calls the tests make, the same on BSD sockets and on Winsock
// (socket_posix.cpp or socket_win32.cpp, chosen by CMake). Interrupted calls are retried
// inside; the callers see only bytes moved, end of file, "would wait" and failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fernhollow::test {

#if defined(_WIN32)
using SocketHandle = std::uintptr_t;  // SOCKET
#else
using SocketHandle = int;
#endif

// 127.0.0.1 in host order.
inline constexpr std::uint32_t kLoopbackAddress = 0x7f000001;

// What SendSome and ReceiveSome return when they moved no bytes (0 is end of file).
inline constexpr long kWouldWait = -1;     // nothing moves without waiting, or a timeout passed
inline constexpr long kSocketFailed = -2;  // reset, or any other error

// A new IPv4 TCP socket that started programs do not inherit. Throws std::runtime_error.
SocketHandle OpenTcpSocket();
void CloseSocket(SocketHandle socket);
// Closes with a reset (RST) instead of the orderly end.
void ResetSocket(SocketHandle socket);

void SetReceiveTimeout(SocketHandle socket, std::chrono::milliseconds timeout);
void SetReceiveBuffer(SocketHandle socket, int bytes);

// Binds to address (host order) and port (0: one the system chooses); false when refused.
bool BindSocket(SocketHandle socket, std::uint32_t address, int port);
bool ListenOn(SocketHandle socket, int backlog);
// The local port the socket is bound to; 0 when it cannot be had.
int LocalPort(SocketHandle socket);
// Connects to address (host order) and port; "" when connected, else the system's reason.
std::string ConnectSocket(SocketHandle socket, std::uint32_t address, int port);

// One send or receive of at most size bytes: the bytes moved, 0 at end of file (receive),
// or kWouldWait / kSocketFailed. With wait false neither blocks.
long SendSome(SocketHandle socket, const char* data, std::size_t size, bool wait);
long ReceiveSome(SocketHandle socket, char* data, std::size_t size, bool wait);
// Whether there is something to read (bytes, end of file or an error) within timeout.
bool WaitReadable(SocketHandle socket, std::chrono::milliseconds timeout);
// Ends the sending direction; the peer reads end of file after what was sent.
void ShutdownSend(SocketHandle socket);

}  // namespace fernhollow::test
