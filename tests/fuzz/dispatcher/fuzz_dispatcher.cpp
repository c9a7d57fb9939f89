// The whole request path on arbitrary bytes: a real CivetWeb on a loopback port, the
// program's dispatcher registered for "/", the shipped site's pack behind it, and hooks
// for POST bodies and queries. Each input is sent as it is on one connection, the
// sending side is closed, and the answer is read to the end. The server must answer
// every input within its timeout with nothing or with a well-formed response, and keep
// answering "/" exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/dispatcher.h"
#include "server/server.h"
#include "tests/support/file_io.h"
#include "tests/support/http_client.h"

#ifndef FERNHOLLOW_FUZZ_SITE_PACK
#error "the dispatcher fuzz target needs the site pack (FERNHOLLOW_FUZZ_SITE_PACK)"
#endif

namespace {

using namespace fernhollow;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_dispatcher: %s\n", what);
        std::abort();
    }
}

int Silent(mg_connection*, int, const char*) {
    return 0;
}

// A post hook that serves another page, as the program's does; a query hook that
// answers one query itself and lets every other go on.
std::int32_t PostHook(mg_connection*, RequestData* request) {
    if (request->parameters.contains(u"page"))
        request->path = request->parameters[u"page"].value;
    return 0;
}

std::int32_t QueryHook(mg_connection* connection, RequestData* request) {
    if (!request->parameters.contains(u"answer"))
        return 0;
    static const std::uint8_t data[] = "[1,2,3]";
    return SendDataOrFile(connection, u"\\data.json", data, sizeof data - 1) > 0 ? 200 : 500;
}

struct Server {
    std::string image;
    ServerConfig config;
    int port = 0;
    std::string index;

    Server() : image(test::ReadFile(FERNHOLLOW_FUZZ_SITE_PACK)) {
        Check(!image.empty(), "the site pack cannot be read");
        config.packData = reinterpret_cast<const std::uint8_t*>(image.data());
        config.packSize = static_cast<std::int32_t>(image.size());
        config.siteRoot = u"www";
        config.options.listening_ports = u"127.0.0.1:0";
        config.options.num_threads = u"8";
        config.options.request_timeout_ms = u"2000";
        config.callbacks.http_error = Silent;
        config.postHandler = PostHook;
        config.queryHandler = QueryHook;
        // The seeds name the host "h": allowed, so they reach past the host check.
        config.program.allowedHosts = {"h"};
        Check(StartServer(config) != nullptr, "the server does not start");
        mg_server_port ports[1] = {};
        Check(mg_get_server_ports(config.serverContext, 1, ports) == 1, "no port");
        port = ports[0].port;
        index = test::HttpExchange(port, test::GetRequest("/"));
        Check(index.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, "no index page");
    }
};

// A response of the dispatcher's own: the exact head, and as many body bytes as it
// announces. Anything else must at least be an HTTP status line.
void CheckResponse(const std::string& response) {
    if (response.empty())
        return;
    Check(response.rfind("HTTP/1.", 0) == 0, "a response without a status line");
    static const std::string ours = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: ";
    if (response.rfind(ours, 0) != 0)
        return;
    const std::size_t end = response.find("\r\n\r\n");
    Check(end != std::string::npos, "a head without its end");
    const unsigned long long length = std::strtoull(response.c_str() + ours.size(), nullptr, 10);
    Check(response.size() - (end + 4) == length, "a body that is not Content-Length long");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server* server = new Server;  // for the whole run
    static unsigned long long inputs = 0;
    {
        // Thousands of connections a second, each leaving its local port in TIME_WAIT,
        // would use up one address's ports: they are spread over 127.1.0.0/16.
        const std::uint32_t source = 0x7f010000u | static_cast<std::uint32_t>(inputs % 65000 + 1);
        test::RawConnection connection(server->port, std::chrono::seconds(30), 0, source);
        connection.Send(std::string(reinterpret_cast<const char*>(data), size));
        connection.ShutdownSend();
        CheckResponse(connection.ReadAll());
    }
    // Now and then: the site is still served exactly.
    if (++inputs % 256 == 0) {
        const std::string index = test::HttpExchange(server->port, test::GetRequest("/"));
        if (index != server->index)
            std::fprintf(stderr, "index answer of %zu bytes: %.80s\n", index.size(), index.c_str());
        Check(index == server->index, "the index page changed");
    }
    return 0;
}
