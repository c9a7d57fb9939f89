// Bench-only host: the desktop program's start-up (server, window, web view) with the site
// either from the linked-in pack or from CivetWeb's disk serving of a folder, printing
// the wall-clock time at which the web view finished loading the first page, then ending.
//   startup_host pack
//   startup_host disk SITE_FOLDER       (SITE_FOLDER holds www/)
// Output: one line "load-finished <CLOCK_REALTIME ns> <address>".
#include <civetweb.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "app/demo_handlers.h"
#include "app/linked_pack.h"
#include "platform/host_window.h"
#include "platform/text.h"
#include "server/server.h"
#include "server/server_config.h"

namespace fernhollow {
namespace {

ServerConfig gConfig;
HostWindow* gWindow = nullptr;
WebView* gWebView = nullptr;
bool gLoaded = false;

std::int32_t Resize() {
    std::int32_t width = 0;
    std::int32_t height = 0;
    GetClientSize(gWindow, &width, &height);
    MoveResizeView(gWebView, 0, 0, width, height);
    return 0;
}

void OnLoadFinished(const std::string& address) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::printf("load-finished %lld %s\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec, address.c_str());
    std::fflush(stdout);
    gLoaded = true;
}

void StopWork(void*) {
    StopServer(gConfig);
}

}  // namespace
}  // namespace fernhollow

int main(int argc, char** argv) {
    using namespace fernhollow;
    const bool disk = argc == 3 && std::strcmp(argv[1], "disk") == 0;
    if (!disk && !(argc == 2 && std::strcmp(argv[1], "pack") == 0)) {
        std::fprintf(stderr, "usage: startup_host pack | disk SITE_FOLDER\n");
        return 2;
    }
    if (!InitWindowSystem()) {
        std::fprintf(stderr, "startup_host: no display\n");
        return 1;
    }
    SetMessageBoxBackend(WindowSystemMessageBox());
    // The program's own values, but a port of the system's choice and no log files.
    if (!disk) {
        gConfig.packData = LinkedPackData();
        gConfig.packSize = LinkedPackSize();
    }
    gConfig.siteRoot = u"www";
    gConfig.postHandler = DemoPostHandler;
    gConfig.queryHandler = DemoQueryHandler;
    gConfig.options.document_root = disk ? U16(std::string(argv[2]) + "/www") : u"";
    gConfig.options.listening_ports = u"127.0.0.1:0";
    gConfig.options.static_file_max_age = u"0";
    gConfig.callbacks.http_error = DemoErrorHandler;
    if (StartServer(gConfig) == nullptr) {
        std::fprintf(stderr, "startup_host: the server did not start\n");
        return 1;
    }
    mg_server_port port{};
    mg_get_server_ports(gConfig.serverContext, 1, &port);
    const std::u16string address = U16("http://127.0.0.1:" + std::to_string(port.port) + "/");

    gWindow = OpenHostWindow(u"startup bench", 0, 0, 1024, 600, WindowFrame{true, true, false});
    gWebView = CreateWebView(gWindow, 0, 0, 1024, 600, address, "");
    SetLoadFinishedHandler(gWebView, OnLoadFinished);
    BindSizeChanged(Resize);
    while (!gLoaded) {
        WindowEvent event;
        WaitWindowEvent(30, &event);
    }
    RunOffMainThread(StopWork, nullptr);
    ReleaseWindowSystem();
    return 0;
}
