/*
 * Opens loopback TCP connections and moves raw bytes over them, without parsing any HTTP.
 * ConnectLoopback makes the connected socket, and RawConnection owns it until destruction or
 * Reset. The two exchange functions each use one short-lived RawConnection, the TLS one lending
 * its socket to OpenSSL. A failed connect throws, while a failed read shows only as a short or
 * empty string.
 */
#include "tests/support/http_client.h"

#include <openssl/ssl.h>

#include <stdexcept>

namespace fernhollow::test {

namespace {

SocketHandle ConnectLoopback(int port, std::chrono::milliseconds receiveTimeout, int receiveBuffer,
                             std::uint32_t sourceAddress) {
    const SocketHandle socket = OpenTcpSocket();
    if (receiveBuffer > 0)
        SetReceiveBuffer(socket, receiveBuffer);
    SetReceiveTimeout(socket, receiveTimeout);
    // Port 0 leaves the choice of the local port to the system; only the address is fixed.
    if (sourceAddress != 0)
        BindSocket(socket, sourceAddress, 0);
    const std::string error = ConnectSocket(socket, kLoopbackAddress, port);
    if (!error.empty()) {
        // The throw leaves the RawConnection constructor unfinished, so its destructor will not
        // run and the socket has to be closed here.
        CloseSocket(socket);
        throw std::runtime_error("connect failed: " + error);
    }
    return socket;
}

}  // namespace

std::string HttpExchange(int port, const std::string& request) {
    RawConnection connection(port);
    connection.Send(request);
    connection.ShutdownSend();
    return connection.ReadAll();
}

std::string HttpsExchange(int port, const std::string& request) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    RawConnection connection(port);
    SSL* ssl = SSL_new(context);
    // OpenSSL takes a Winsock SOCKET in its int as well.
    SSL_set_fd(ssl, static_cast<int>(connection.handle()));
    std::string response;
    if (SSL_connect(ssl) == 1) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        while (true) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            // The end of the TLS stream, a reset and a receive timeout all end the loop alike;
            // what was read before is kept.
            if (n <= 0)
                break;
            response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // SSL_set_fd does not pass on ownership of the socket: SSL_free leaves it open, and connection
    // closes it on return.
    SSL_free(ssl);
    SSL_CTX_free(context);
    return response;
}

std::string GetRequest(const std::string& target, const std::string& extraHeaders) {
    // extraHeaders must be whole lines, each with its own CRLF, such as "X-A: 1\r\n"; the last
    // CRLF here is the blank line that ends the headers.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

RawConnection::RawConnection(int port, std::chrono::milliseconds receiveTimeout, int receiveBuffer,
                             std::uint32_t sourceAddress)
    : socket_(ConnectLoopback(port, receiveTimeout, receiveBuffer, sourceAddress)) {}

RawConnection::~RawConnection() {
    // After Reset the handle is already closed and the system may have given its number to another
    // socket, which a second close would hit.
    if (open_)
        CloseSocket(socket_);
}

bool RawConnection::Send(const std::string& bytes) {
    // One send may take only part of the bytes: if 4 of 10 go out, the next round sends 6 from
    // offset 4.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = SendSome(socket_, bytes.data() + sent, bytes.size() - sent, true);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

long RawConnection::SendWithoutWaiting(const std::string& bytes) {
    return SendSome(socket_, bytes.data(), bytes.size(), false);
}

void RawConnection::ShutdownSend() {
    // The qualifier is needed, as the member of the same name hides the free function here.
    test::ShutdownSend(socket_);
}

void RawConnection::Reset() {
    ResetSocket(socket_);
    open_ = false;
}

bool RawConnection::WaitReadable(std::chrono::milliseconds timeout) {
    return test::WaitReadable(socket_, timeout);
}

std::string RawConnection::ReadSome(std::size_t limit) {
    std::string bytes(limit, '\0');
    const long n = ReceiveSome(socket_, bytes.data(), limit, true);
    // The string starts at full size as the receive buffer and is cut to what came; negative
    // results must become 0 before the cast to an unsigned size.
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

std::string RawConnection::ReadAvailable(std::size_t limit) {
    std::string bytes(limit, '\0');
    const long n = ReceiveSome(socket_, bytes.data(), limit, false);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

bool RawConnection::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[16384];
    while (true) {
        // The cast drops fractions, so less than a whole millisecond left counts as time passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (!test::WaitReadable(socket_, left))
            continue;
        // Reading without waiting keeps the deadline in charge: kWouldWait just starts another
        // round, whereas a blocking read could outlast it.
        const long n = ReceiveSome(socket_, buffer, sizeof buffer, false);
        if (n == 0 || n == kSocketFailed)
            return true;  // end of file or reset: the server closed
    }
}

std::string RawConnection::ReadAll() {
    std::string response;
    char buffer[16384];
    while (true) {
        const long n = ReceiveSome(socket_, buffer, sizeof buffer, true);
        if (n <= 0)
            break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    return response;
}

}  // namespace fernhollow::test
