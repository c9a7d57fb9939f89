#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace fernhollow::test {

int ConnectLoopback(int port, std::chrono::milliseconds receiveTimeout, int receiveBuffer,
                    std::uint32_t sourceAddress) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const auto ms = receiveTimeout.count();
    timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (sourceAddress != 0) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(sourceAddress);
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int error = 0;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINTR) {
            // A signal interrupted the wait; the connection goes on being made.
            pollfd done{fd, POLLOUT, 0};
            while (poll(&done, 1, -1) < 0 && errno == EINTR) {
            }
            socklen_t length = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
    }
    if (error != 0) {
        close(fd);
        throw std::runtime_error(std::string("connect failed: ") + std::strerror(error));
    }
    return fd;
}

namespace {

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReadToEnd(int fd) {
    std::string response;
    char buffer[16384];
    while (true) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    return response;
}

}  // namespace

std::string HttpExchange(int port, const std::string& request) {
    RawConnection connection(port);
    connection.Send(request);
    shutdown(connection.fd(), SHUT_WR);
    return connection.ReadAll();
}

std::string HttpsExchange(int port, const std::string& request) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    RawConnection connection(port);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, connection.fd());
    std::string response;
    if (SSL_connect(ssl) == 1) {
        SSL_write(ssl, request.data(), static_cast<int>(request.size()));
        char buffer[16384];
        while (true) {
            const int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                break;
            response.append(buffer, static_cast<std::size_t>(n));
        }
    }
    SSL_free(ssl);
    SSL_CTX_free(context);
    return response;
}

std::string GetRequest(const std::string& target, const std::string& extraHeaders) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

RawConnection::RawConnection(int port, std::chrono::milliseconds receiveTimeout, int receiveBuffer,
                             std::uint32_t sourceAddress)
    : fd_(ConnectLoopback(port, receiveTimeout, receiveBuffer, sourceAddress)) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0)
        close(fd_);
}

bool RawConnection::Send(const std::string& bytes) {
    return SendAll(fd_, bytes);
}

std::string RawConnection::ReadSome(std::size_t limit) {
    std::string bytes(limit, '\0');
    ssize_t n;
    do {
        n = recv(fd_, bytes.data(), limit, 0);
    } while (n < 0 && errno == EINTR);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

std::string RawConnection::ReadAvailable(std::size_t limit) {
    std::string bytes(limit, '\0');
    const ssize_t n = recv(fd_, bytes.data(), limit, MSG_DONTWAIT);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

bool RawConnection::WaitForClose(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[16384];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;  // end of file or reset: the server closed
    }
}

std::string RawConnection::ReadAll() {
    return ReadToEnd(fd_);
}

}  // namespace fernhollow::test
