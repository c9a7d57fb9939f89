// The program's entry point: serve the linked-in site, show it in the host window until
// the window is closed, stop the server. Takes no arguments, reads no environment, and
// ends with exit code 0 on every path.
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/demo_handlers.h"
#include "app/linked_pack.h"
#include "app/startup_constants.h"
#include "platform/gtk/host_window.h"
#include "platform/message_box.h"
#include "platform/program_folder.h"
#include "platform/shutdown.h"
#include "platform/text.h"
#include "server/browser_emulation.h"
#include "server/server.h"
#include "server/server_config.h"

namespace fernhollow {
namespace {

constexpr char16_t kTitle[] = u"Tambrel example of in memory embedded Kestrune ";
constexpr std::int32_t kClientWidth = 1024;
constexpr std::int32_t kClientHeight = 600;
constexpr std::int32_t kEventTimeoutMs = 30;

// Owned by the host for the whole run; the server's threads hold its address.
ServerConfig gConfig;
HostWindow* gWindow = nullptr;
WebView* gWebView = nullptr;

// A fatal error met on any thread ends the process through EndProcess; the emulation
// value must not outlive it.
void OnEndProcess() {
    ClearBrowserEmulation();
}

void StopServerWork(void*) {
    StopServer(gConfig);
}

void FillConfig(ServerConfig& config) {
    const std::u16string folder = U16(ProgramFolder());
    config.packData = LinkedPackData();
    config.packSize = LinkedPackSize();
    config.siteRoot = u"www";
    config.postHandler = DemoPostHandler;
    config.queryHandler = DemoQueryHandler;
    config.options.document_root = folder + config.siteRoot;
    config.options.listening_ports = kListeningPorts;
    config.options.error_log_file = folder + u"error.log";
    config.options.access_log_file = folder + u"access.log";
    config.options.static_file_max_age = u"0";
    if (kSslCertificateName[0] != u'\0')
        config.options.ssl_certificate = folder + kSslCertificateName;
    config.callbacks.http_error = DemoErrorHandler;
}

// Releases the windows, the views and the toolkit; the record and the pack image are
// static and go with the process.
int ShutDown() {
    ReleaseWindowSystem();
    std::fflush(stdout);
    std::fflush(stderr);
    return 0;
}

}  // namespace

// Size-changed handler: the web view always covers the whole client area.
std::int32_t ResizeWebView() {
    std::int32_t width = 0;
    std::int32_t height = 0;
    GetClientSize(gWindow, &width, &height);
    MoveResizeView(gWebView, 0, 0, width, height);
    return 0;
}

int RunHost() {
    // 1. Platform services. Without a display the boxes stay on standard error.
    const bool display = InitWindowSystem();
    if (MessageBoxBackend* boxes = WindowSystemMessageBox())
        SetMessageBoxBackend(boxes);
    SetShutdownHook(OnEndProcess);

    // 2. The record starts empty (static storage). 3. libdeflate's CRC-32, which the pack
    // library checks entries with, needs no set-up.
    // 4. The host values, in their fixed order.
    FillConfig(gConfig);

    // 5. Start the server.
    if (StartServer(gConfig) == nullptr) {
        ShowMessageBox(U16(ExecutableFileName()), u"Cant start Server", MessageBoxButtons::Ok);
        return ShutDown();
    }

    // 6.-8. Window, web view, size handler.
    gWindow = display ? OpenHostWindow(kTitle + gConfig.options.listening_ports, 0, 0, kClientWidth,
                                       kClientHeight, WindowFrame{true, true, false})
                      : nullptr;
    if (gWindow != nullptr) {
        const std::string certificate =
            kSslCertificateName[0] != u'\0' ? Utf16ToUtf8(gConfig.options.ssl_certificate) : "";
        gWebView =
            CreateWebView(gWindow, 0, 0, kClientWidth, kClientHeight, kStartAddress, certificate);
        BindSizeChanged(ResizeWebView);

        // 9. Wait for events until the window is asked to close.
        for (;;) {
            WindowEvent event;
            if (!WaitWindowEvent(kEventTimeoutMs, &event))
                continue;
            if (event.window == gWindow && event.type == WindowEventType::CloseRequest)
                break;
        }
    } else if (!display) {
        std::fprintf(stderr, "%s: no display, the window cannot be opened; stopping the server\n",
                     ExecutableFileName().c_str());
    }

    // 10. Stop the server. Its workers may still be waiting for a box, which the main
    // thread shows meanwhile.
    RunOffMainThread(StopServerWork, nullptr);

    // 11. Release and end.
    return ShutDown();
}

}  // namespace fernhollow

int main() {
    return fernhollow::RunHost();
}
