#include "tests/server/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "pack/pack_archive.h"
#include "platform/text.h"
#include "server/dispatcher.h"

namespace fernhollow::test {

std::vector<std::uint8_t> BuildPack(const SiteFiles& files, const std::string& siteName) {
    TempDir dir;
    const std::filesystem::path site = dir.path() / "src" / siteName;
    std::filesystem::create_directories(site);
    for (const auto& [name, bytes] : files) WriteFile(site / name, bytes);
    const std::filesystem::path packFile = dir.path() / "site.pack";

    PackArchive* pack = NewPackArchive(nullptr, nullptr, 1);
    if (pack == nullptr)
        throw std::runtime_error("NewPackArchive failed");
    pack->ops->AddFolder(pack, Utf8ToUtf16(site.string()), u"*.*", 9, 1, 0);
    const std::int64_t length = pack->ops->CreatePack(pack, Utf8ToUtf16(packFile.string()), 0, 1);
    pack->ops->FreePack(pack);
    const std::string bytes = ReadFile(packFile);
    if (length <= 16 || static_cast<std::size_t>(length) != bytes.size()) {
        throw std::runtime_error("pack build failed");
    }
    return {bytes.begin(), bytes.end()};
}

namespace {

int SilentHttpError(mg_connection*, int, const char*) {
    return 0;
}

}  // namespace

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    // A server that never answers fails the test instead of hanging it.
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

ServerConfig LoopbackConfig() {
    ServerConfig config;
    config.siteRoot = u"www";
    config.options.listening_ports = u"127.0.0.1:0";
    config.options.num_threads = u"16";
    config.callbacks.http_error = SilentHttpError;
    return config;
}

int ServerPort(mg_context* context, bool ssl) {
    mg_server_port ports[8] = {};
    const int count = mg_get_server_ports(context, 8, ports);
    for (int i = 0; i < count; ++i) {
        if ((ports[i].is_ssl != 0) == ssl)
            return ports[i].port;
    }
    throw std::runtime_error("no listening port");
}

std::string HttpExchange(int port, const std::string& request) {
    const int fd = ConnectLoopback(port);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // The request is complete: the server reads end-of-file after it, never a wait.
    shutdown(fd, SHUT_WR);
    std::string response;
    char buffer[16384];
    while (true) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return response;
}

std::string HttpsExchange(int port, const std::string& request) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    const int fd = ConnectLoopback(port);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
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
    close(fd);
    SSL_CTX_free(context);
    return response;
}

std::string ExpectedResponse(const std::string& body, const std::string& contentType) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: " + contentType +
           "\r\nCache-Control: no-cache\r\n\r\n" + body;
}

void StatusLog::Install(ServerConfig& config) {
    config_ = &config;
    mg_set_request_handler(config.serverContext, "/", Handler, this);
}

int StatusLog::Handler(mg_connection* connection, void* data) {
    auto* log = static_cast<StatusLog*>(data);
    const int status = DispatchRequest(connection, log->config_);
    {
        std::lock_guard lock(log->mutex_);
        log->statuses_.push_back(status);
    }
    log->changed_.notify_all();
    return status;
}

int StatusLog::Next() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !statuses_.empty(); })) {
        throw std::runtime_error("no request reached the dispatcher");
    }
    const int status = statuses_.front();
    statuses_.pop_front();
    return status;
}

}  // namespace fernhollow::test
