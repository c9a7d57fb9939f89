// The tests' one raw HTTP client: exact bytes out, exact bytes back, over plain TCP or
// TLS on loopback, plus the pieces hostile-peer tests need (a connection that sends
// slowly, reads slowly or not at all, and times how long the server keeps it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/socket.h"

namespace fernhollow::test {

// Sends request, half-closes (the server reads end-of-file after it, never waits for
// more) and returns everything read until the server closes. "" when nothing came.
std::string HttpExchange(int port, const std::string& request);

// The same over TLS, trusting any certificate. "" when the handshake failed.
std::string HttpsExchange(int port, const std::string& request);

// "GET target HTTP/1.1" with a Host header (and optional extra header lines).
std::string GetRequest(const std::string& target, const std::string& extraHeaders = "");

// One connection held open by a test: a TCP socket connected to 127.0.0.1:port with a
// receive timeout, so a server that never answers fails the test instead of hanging it.
// Throws std::runtime_error when the connection cannot be made. Closes its socket at
// destruction.
// receiveBuffer > 0 sets the socket's receive buffer before connecting, so that the
// window the server sees stays that small. sourceAddress (host order, 127.x.y.z) binds
// the client's end there instead of 127.0.0.1: each source address has its own local
// ports, so a client that makes thousands of connections a second can spread them.
class RawConnection {
  public:
    explicit RawConnection(int port,
                           std::chrono::milliseconds receiveTimeout = std::chrono::seconds(30),
                           int receiveBuffer = 0, std::uint32_t sourceAddress = 0);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    SocketHandle handle() const { return socket_; }
    // Sends all of bytes; false when the peer is gone.
    bool Send(const std::string& bytes);
    // Sends what of bytes goes out without waiting: the number of bytes sent, kWouldWait
    // or kSocketFailed.
    long SendWithoutWaiting(const std::string& bytes);
    // Half-closes: the server reads end of file after what was sent.
    void ShutdownSend();
    // Closes with a reset (RST) at once; the connection is gone after it.
    void Reset();
    // Whether something came to read (bytes, end of file or a reset) within timeout.
    bool WaitReadable(std::chrono::milliseconds timeout);
    // Reads at most limit bytes that are there or arrive within the receive timeout;
    // "" at end of file, on a reset or when the timeout passed.
    std::string ReadSome(std::size_t limit = 16384);
    // Reads at most limit bytes that are there already, without waiting.
    std::string ReadAvailable(std::size_t limit);
    // Reads and discards until the server closes or timeout passes; true when it closed.
    bool WaitForClose(std::chrono::milliseconds timeout);
    // Everything until the server closes.
    std::string ReadAll();

  private:
    SocketHandle socket_;
    bool open_ = true;
};

}  // namespace fernhollow::test
