// The program's entry point: serve the linked-in site (or, in a development build, the
// site folder on disk), show it in the host window until the window is closed, stop the
// server. Takes no arguments and ends with exit code 0 on every path. The environment is
// read for the log folder only (app/log_folder.h).
#include <cstdint>
#include <cstdio>
#include <string>

#include "app/log_folder.h"
#include "app/startup_constants.h"
#include "fernhollow/program_hooks.h"
#include "platform/host_window.h"
#include "platform/message_box.h"
#include "platform/program_folder.h"
#include "platform/shutdown.h"
#include "platform/text.h"
#include "server/browser_emulation.h"
#include "server/server.h"
#include "server/server_config.h"

namespace fernhollow {
namespace {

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

// The folder holding the development build's site folder, with its trailing '/'.
std::u16string ParentFolder(const std::u16string& folder) {
    return folder.substr(0, folder.find_last_of(u'/') + 1);
}

// The host's values, in a fixed order: the site, the hooks, then the options.
void FillConfig(ServerConfig& config) {
    const std::u16string folder = U16(ProgramFolder());
    const LogFolderChoice logs = ChooseLogFolder(ProgramFolder(), ExecutableFileName());
    // Told once, on standard error: a box would hold up a program the system started.
    if (!logs.problem.empty()) {
        std::fprintf(stderr, "%s: no log can be written (%s); serving without logs\n",
                     ExecutableFileName().c_str(), logs.problem.c_str());
    }
    const std::u16string logFolder = U16(logs.folder);
    ProgramHooks hooks;
    FillProgramHooks(hooks);
    config.packData = ProgramPackData();
    config.packSize = ProgramPackSize();
    config.siteRoot = kSiteRoot;
    config.postHandler = hooks.postHandler;
    config.queryHandler = hooks.queryHandler;
    if (kSiteFolder[0] != u'\0') {
        config.options.document_root = kSiteFolder;
        config.siteParentFolder = ParentFolder(kSiteFolder);
    } else {
        config.options.document_root = folder + config.siteRoot;
    }
    config.options.listening_ports = kListeningPorts;
    config.options.error_log_file = logFolder + u"error.log";
    config.options.access_log_file = logFolder + u"access.log";
    config.options.static_file_max_age = u"0";
    if (kSslCertificateName[0] != u'\0')
        config.options.ssl_certificate = folder + kSslCertificateName;
    config.callbacks.http_error = hooks.errorHandler;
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
    // Without a display the boxes stay on standard error.
    const bool display = InitWindowSystem();
    if (MessageBoxBackend* boxes = WindowSystemMessageBox())
        SetMessageBoxBackend(boxes);
    SetShutdownHook(OnEndProcess);

    // gConfig starts empty (static storage); libdeflate's CRC-32, which the pack library
    // checks entries with, needs no set-up.
    FillConfig(gConfig);

    if (StartServer(gConfig) == nullptr) {
        ShowMessageBox(U16(ExecutableFileName()), u"Cant start Server", MessageBoxButtons::Ok);
        return ShutDown();
    }

    const std::u16string title = kTitle + gConfig.options.listening_ports + kTitleEnd;
    gWindow = display ? OpenHostWindow(title, 0, 0, kClientWidth, kClientHeight,
                                       WindowFrame{true, true, false})
                      : nullptr;
    if (gWindow != nullptr) {
        const std::string certificate =
            kSslCertificateName[0] != u'\0' ? Utf16ToUtf8(gConfig.options.ssl_certificate) : "";
        gWebView =
            CreateWebView(gWindow, 0, 0, kClientWidth, kClientHeight, kStartAddress, certificate);
        BindSizeChanged(ResizeWebView);

        // Nothing but the close request ends the wait.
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

    // The server's workers may still be waiting for a box, which the main thread shows
    // while another thread stops the server.
    RunOffMainThread(StopServerWork, nullptr);

    return ShutDown();
}

}  // namespace fernhollow

int main() {
    return fernhollow::RunHost();
}
