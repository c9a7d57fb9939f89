/*
 * Produces packs, configs and expected bytes for the server tests, and reads back what a running
 * server sends. BuildPack writes the files to a temporary folder, runs the pack library over it
 * and returns the result in memory; OwnProgramConfig stores just a pointer to such bytes, so the
 * caller keeps them alive while the server runs. ServerPort and StatusLog::Install need the
 * context of a started server. From then on StatusLog passes statuses from the server's threads to
 * the test thread through a queue guarded by a mutex.
 */
#include "tests/server/test_support.h"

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
    // Testing against 16 first also catches zero and negative results, so the unsigned cast never
    // sees a negative length.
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

ServerConfig LoopbackConfig() {
    ServerConfig config;
    config.siteRoot = u"www";
    config.options.listening_ports = u"127.0.0.1:0";
    config.options.num_threads = u"16";
    config.callbacks.http_error = SilentHttpError;
    return config;
}

ServerConfig OwnProgramConfig(const std::uint8_t* pack, std::size_t size) {
    ServerConfig config = LoopbackConfig();
    config.packData = pack;
    config.packSize = static_cast<std::int32_t>(size);
    SetServingKeywords(config.program, false, false);
    return config;
}

std::string ReadOneAnswer(RawConnection& connection, bool toHead) {
    std::string bytes;
    std::size_t end = std::string::npos;
    while ((end = bytes.find("\r\n\r\n")) == std::string::npos) {
        const std::string piece = connection.ReadSome(4096);
        if (piece.empty())
            return "";
        bytes += piece;
    }
    const std::size_t at = bytes.find("\r\nContent-Length: ");
    // The searched text is 18 characters long, so at + 18 is the first digit, and stoul stops at
    // the CR. A match after end lies in the body and counts as no header, which gives length 0.
    const std::size_t length =
        toHead || at == std::string::npos || at > end ? 0 : std::stoul(bytes.substr(at + 18));
    while (bytes.size() < end + 4 + length) {
        const std::string piece = connection.ReadSome(end + 4 + length - bytes.size());
        if (piece.empty())
            return "";
        bytes += piece;
    }
    return bytes;
}

std::string WithoutDate(const std::string& answer) {
    const std::size_t head = answer.find("\r\n\r\n");
    const std::size_t at = answer.find("\r\nDate: ");
    if (at == std::string::npos || at >= head)
        return answer;
    // Searching from at + 2 skips the CRLF in front of Date and finds the one behind it, which
    // stays to separate the neighbouring lines.
    return answer.substr(0, at) + answer.substr(answer.find("\r\n", at + 2));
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

std::string ExpectedResponse(const std::string& body, const std::string& contentType) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nContent-Type: " + contentType +
           "\r\nCache-Control: no-cache\r\n\r\n" + body;
}

// The handler gets this log as a raw pointer and reads config_ on each request, so both objects
// must outlive the server's last request.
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
    // The predicate is tested before waiting, so a status recorded earlier is returned at once.
    // The limit turns a request that never arrives into a failure instead of a hang.
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !statuses_.empty(); })) {
        throw std::runtime_error("no request reached the dispatcher");
    }
    const int status = statuses_.front();
    statuses_.pop_front();
    return status;
}

}  // namespace fernhollow::test
