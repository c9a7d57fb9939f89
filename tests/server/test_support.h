// Helpers of the server tests: packs built by the pack library and a server on a loopback
// port chosen by the system. The raw client is the shared one of tests/support.
#pragma once

#include <civetweb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "server/server_config.h"
#include "tests/support/file_io.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace fernhollow::test {

// Files of a site: path below the site folder ("assets/css/main.css") -> bytes.
using SiteFiles = std::map<std::string, std::string>;

// Writes files below folder/siteName and packs that folder with the pack library's own
// builder; returns the pack's bytes (entry paths "\siteName\...").
std::vector<std::uint8_t> BuildPack(const SiteFiles& files, const std::string& siteName = "www");

// A config that listens on a loopback port the system chooses and silences CivetWeb's
// error pages, as the program's error callback does.
ServerConfig LoopbackConfig();

// LoopbackConfig for a program of one's own over the size bytes at pack: the settings
// fernhollow_add_program gives by default (no fixed head, missing paths answered, the
// stored gzip answers). Connections are not kept alive unless the test sets the options.
ServerConfig OwnProgramConfig(const std::uint8_t* pack, std::size_t size);

// The first listening port of a running server (ssl: the TLS one).
int ServerPort(mg_context* context, bool ssl = false);

// The expected complete in-memory response for body with the given content type.
std::string ExpectedResponse(const std::string& body, const std::string& contentType);

// One answer read from a kept-alive connection: the head, then Content-Length bytes of
// body (none when toHead, for a HEAD). "" when the connection ended first.
std::string ReadOneAnswer(RawConnection& connection, bool toHead = false);

// The answer without its head's Date line, which changes every second.
std::string WithoutDate(const std::string& answer);

// Statuses DispatchRequest returned, recorded by a wrapper registered in its place.
class StatusLog {
  public:
    // Replaces the "/" handler of the running server with one that calls
    // DispatchRequest(connection, &config) and records its result.
    void Install(ServerConfig& config);
    // Waits for the next recorded status.
    int Next();

  private:
    static int Handler(mg_connection* connection, void* data);
    ServerConfig* config_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<int> statuses_;
};

}  // namespace fernhollow::test
