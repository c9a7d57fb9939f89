#include "server/server.h"

#include <array>
#include <vector>

#include "content_types.h"
#include "option_list.h"
#include "pack/pack_archive.h"
#include "platform/host_name.h"
#include "platform/system_pages.h"
#include "platform/text.h"
#include "platform/thread_signals.h"
#include "server/browser_emulation.h"
#include "server/dispatcher.h"
#include "server/web_access.h"
#include "stored_site.h"

namespace fernhollow {
namespace {

constexpr int kHeapArenas = 4;

// The ports the server listens on, as bound (a port given as 0 is the one the system chose).
std::vector<ListeningPort> BoundPorts(const mg_context* context) {
    std::vector<ListeningPort> ports;
    if (context == nullptr)
        return ports;
    std::array<mg_server_port, 32> bound{};
    const int count = mg_get_server_ports(context, static_cast<int>(bound.size()), bound.data());
    for (int i = 0; i < count; ++i)
        ports.push_back({bound[static_cast<std::size_t>(i)].port,
                         bound[static_cast<std::size_t>(i)].is_ssl != 0});
    return ports;
}

// Every request is a callback request of DispatchRequest, for which CivetWeb looks for a
// password file at the file system's root ("/.htpasswd": a failed stat per request) unless
// protect_uri or global_auth_file name one. Serving from a pack without either, every
// request is authorized here instead; the development build keeps CivetWeb's check for the
// folder's files it serves itself.
int AuthorizeEveryRequest(mg_connection*, void*) {
    return 1;
}

}  // namespace

void SetServingOptions(ServerConfig& config, bool windowStartsWithEmptyHttpCache) {
    if (config.program.fixedHead)
        return;
    config.options.enable_keep_alive = u"yes";
    config.options.keep_alive_timeout_ms = u"5000";
    config.options.tcp_nodelay = u"1";
    // Files other than pages come from the view's memory cache on a revisit, as from
    // file://; the window starts each run with an empty HTTP cache.
    if (windowStartsWithEmptyHttpCache)
        config.program.cacheMaxAgeSeconds = kOwnFileMaxAgeSeconds;
}

mg_context* StartServer(ServerConfig& config) {
    // The workers spend their time waiting on sockets; a few arenas serve them as fast as
    // one each (measured on 2 processors and on 15), and keep a fifth of the memory.
    LimitHeapArenas(kHeapArenas);
    mg_init_library(config.libraryFeatures);  // its result changes nothing here
    BuildContentTypes();
    {
        // CivetWeb copies the option texts during the call; the list is released after it.
        // Its threads start with signals blocked: with its per-worker hand-off, a worker
        // whose wait for a connection a signal cuts short ends for good, and the next
        // connection given to it is never answered. A signal goes to another thread.
        OptionList options = BuildOptionList(config.options);
        StartThreadsWithoutSignals(
            [&] { config.serverContext = mg_start(&config.callbacks, nullptr, options.slots()); });
    }
    // The image is only read while the server runs: every request's pack object refers
    // to the one index read by the first.
    if (config.serverContext != nullptr)
        ShareImageIndex(config.packData, config.packSize);
    // A program of one's own checks every entry once, in the background, from the start.
    if (config.serverContext != nullptr && config.packData != nullptr &&
        !config.program.fixedHead) {
        config.storedSite = std::make_shared<StoredSite>(config.packData, config.packSize);
        config.storedSite->StartCheck();
    }
    SetBrowserEmulation();
    config.access = MakeWebAccess(config.program, Utf16ToUtf8(config.options.listening_ports),
                                  BoundPorts(config.serverContext), MachineHostName());
    if (RegisterRequestHandler(config, DispatchRequest, u"/") != 1)
        return nullptr;
    if (config.packData != nullptr && config.options.protect_uri.empty() &&
        config.options.global_auth_file.empty())
        mg_set_auth_handler(config.serverContext, "/", AuthorizeEveryRequest, nullptr);
    return config.serverContext;
}

std::int32_t StopServer(ServerConfig& config) {
    const bool started = config.serverContext != nullptr;
    mg_stop(config.serverContext);
    if (config.storedSite != nullptr)
        config.storedSite->StopCheck();
    config.storedSite.reset();
    if (started)
        StopSharingImageIndex(config.packData, config.packSize);
    mg_exit_library();
    ClearBrowserEmulation();
    return 0;
}

std::int32_t RegisterRequestHandler(ServerConfig& config, mg_request_handler handler,
                                    const std::u16string& uri) {
    if (config.requestHandlers.contains(uri))
        return 0;
    config.requestHandlers[uri] = HandlerRegistration{handler, uri};
    // Without a context there is nothing to register with (CivetWeb would reach through
    // the null context to ignore the call).
    if (config.serverContext == nullptr)
        return -1;
    const std::string utf8 = Utf16ToUtf8(uri);
    mg_set_request_handler(config.serverContext, utf8.c_str(), handler, &config);
    return 1;
}

}  // namespace fernhollow
