// One server of the server benchmark, serving a site folder one of four ways:
//   pack  DispatchRequest over a pack of the folder, built in memory at start, with the
//         demo programs' settings (the fixed head, every connection closed)
//   own   the same pack with the settings and options a program made with
//         fernhollow_add_program gets by default, set by the functions its generated
//         source and the host call (the maintained types, validators, ranges, kept-alive
//         connections with a 5 s idle timeout, no Nagle delay, the stored deflate data as
//         gzip for a client that takes it, once every entry's start check is through)
//   disk  CivetWeb's own file handling from the folder (document_root, no handler)
//   map   a bench-only handler answering from the files already decompressed in memory,
//         written as the dispatcher writes (its head, one write, no lock) and logged the
//         same way: the floor under "pack"
// All run with the program's options (logs included) on a loopback port. Further
// arguments: "nolog" leaves the access log out; "keepalive" gives disk and map CivetWeb's
// kept-alive connections with tcp_nodelay (the anchor for own's). Prints "port N" once
// listening, serves until standard input closes, then stops.
#include <civetweb.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pack/pack_archive.h"
#include "platform/text.h"
#include "server/content_types.h"
#include "server/dispatcher_internal.h"
#include "server/option_list.h"
#include "server/request_data.h"
#include "server/server.h"
#include "server/stored_site.h"

namespace fs = std::filesystem;
using namespace fernhollow;

namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int SilentHttpError(mg_connection*, int, const char*) {
    return 0;
}

struct MapSite {
    std::unordered_map<std::u16string, std::string> files;  // by request path, '\' separators
};

int MapHandler(mg_connection* connection, void* data) {
    const MapSite& site = *static_cast<const MapSite*>(data);
    RequestData request;
    FillRequestHead(*mg_get_request_info(connection), request);
    const bool root = request.path == u"\\";
    const auto found = site.files.find(root ? u"\\index.html" : request.path);
    if (found == site.files.end())
        return 404;
    const std::string response =
        ResponseWithBody(root ? std::u16string(u"text/html") : ContentTypeFor(request.path),
                         reinterpret_cast<const std::uint8_t*>(found->second.data()),
                         static_cast<std::int32_t>(found->second.size()));
    const int result = mg_write(connection, response.data(), response.size());
    return result > 0 ? 200 : result == 0 ? kStatusConnectionClosed : 500;
}

}  // namespace

int main(int argc, char** argv) {
    bool log = true;
    bool keepAlive = false;
    for (int i = 4; i < argc; ++i) {
        const std::string flag = argv[i];
        log = log && flag != "nolog";
        keepAlive = keepAlive || flag == "keepalive";
        if (flag != "nolog" && flag != "keepalive")
            argc = 0;
    }
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s pack|own|disk|map <site folder> <log folder> [nolog] "
                     "[keepalive]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path site = fs::absolute(argv[2]);
    const fs::path logs = fs::absolute(argv[3]);

    static ServerConfig config;
    config.siteRoot = Utf8ToUtf16(site.filename().string());
    config.callbacks.http_error = SilentHttpError;
    ServerOptions& options = config.options;  // the host's options, on a loopback port
    if (log)
        options.access_log_file = Utf8ToUtf16((logs / "access.log").string());
    options.error_log_file = Utf8ToUtf16((logs / "error.log").string());
    options.listening_ports = u"127.0.0.1:0";
    options.document_root = Utf8ToUtf16(site.string());
    options.static_file_max_age = u"0";
    if (mode == "own") {
        // A program made with fernhollow_add_program without FIXED_HEAD or
        // MISSING_PATH_CLOSES, as its generated source and the host set it up, in the GTK
        // window (which starts each run with an empty HTTP cache).
        SetServingKeywords(config.program, false, false);
        SetServingOptions(config, true);
    } else if (keepAlive) {
        options.enable_keep_alive = u"yes";
        options.tcp_nodelay = u"1";
    }

    std::vector<std::uint8_t> image;
    static MapSite mapSite;
    mg_context* context = nullptr;
    if (mode == "pack" || mode == "own") {
        const fs::path packFile = logs / "site.pack";
        PackArchive* pack = NewPackArchive(nullptr, nullptr, kQuietErrors);
        pack->ops->AddFolder(pack, Utf8ToUtf16(site.string()), u"*.*", 9, kRecursive,
                             kOnThisThread);
        pack->ops->CreatePack(pack, Utf8ToUtf16(packFile.string()), kOnThisThread, 16);
        pack->ops->FreePack(pack);
        const std::string bytes = ReadAll(packFile);
        image.assign(bytes.begin(), bytes.end());
        config.packData = image.data();
        config.packSize = static_cast<std::int32_t>(image.size());
        context = StartServer(config);
        while (context != nullptr && config.storedSite != nullptr &&
               !config.storedSite->CheckDone())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else if (mode == "disk" || mode == "map") {
        mg_init_library(0);
        BuildContentTypes();
        OptionList list = BuildOptionList(options);
        context = mg_start(&config.callbacks, nullptr, list.slots());
        if (context != nullptr && mode != "disk") {
            for (const auto& entry : fs::recursive_directory_iterator(site)) {
                if (!entry.is_regular_file())
                    continue;
                std::u16string key = u"\\" + Utf8ToUtf16(fs::relative(entry.path(), site).string());
                for (char16_t& c : key) {
                    if (c == u'/')
                        c = u'\\';
                }
                mapSite.files[key] = ReadAll(entry.path());
            }
            mg_set_request_handler(context, "/", MapHandler, &mapSite);
        }
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    if (context == nullptr) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    mg_server_port port{};
    mg_get_server_ports(context, 1, &port);
    std::printf("port %d\n", port.port);
    std::fflush(stdout);

    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (mode == "pack" || mode == "own") {
        StopServer(config);
    } else {
        mg_stop(context);
        mg_exit_library();
    }
    return 0;
}
