// The program's entry point: serve the linked-in site (or, in a development build, the
// site folder on disk), show it in the host window until the window is closed or the
// system asks the program to end, stop the server. Takes no arguments; the program's
// settings (server/program_settings.h) say how it starts, what a failed start shows and
// its exit code then; every other way ends with 0. The environment is read for the
// user's folders only (app/log_folder.h, app/user_folders.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/startup_constants.h"
#include "call_pool.h"
#include "fernhollow/program_hooks.h"
#include "log_folder.h"
#include "own_port.h"
#include "platform/host_window.h"
#include "platform/message_box.h"
#include "platform/page_channel.h"
#include "platform/program_folder.h"
#include "platform/shutdown.h"
#include "platform/single_instance.h"
#include "platform/text.h"
#include "server/bridge_internal.h"
#include "server/browser_emulation.h"
#include "server/server.h"
#include "server/server_config.h"
#include "start_failure.h"
#include "user_folders.h"
#include "window_placement.h"

namespace fernhollow {
namespace {

constexpr std::int32_t kEventTimeoutMs = 30;

// TLS 1.2 and later (CivetWeb's ssl_protocol_version 4), and on TLS 1.2 only suites with
// an ephemeral elliptic-curve key exchange and an AEAD cipher; TLS 1.3 has only such
// suites. The web view and every current client speak them.
constexpr char16_t kTlsProtocolVersion[] = u"4";
constexpr char16_t kTlsCipherList[] =
    u"ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    u"ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    u"ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// Owned by the host for the whole run; the server's threads hold its address.
ServerConfig gConfig;
HostWindow* gWindow = nullptr;
WebView* gWebView = nullptr;
CallPool* gCalls = nullptr;  // the bridge's calls, for a program that binds or emits

// The page's call of a bound function: run on the pool, answered through the channel.
void OnPageCall(const std::string& message, PageReply* reply) {
    gCalls->Call(message, [reply](const std::string& text) { ReplyToPage(reply, text); });
}

// Emit: to the listeners of the window's page.
void EmitToPage(const std::string& event, const std::string& dataJson) {
    RunInPage(gWebView, EventScript(event, dataJson));
}

// scheme://host[:port] of an address ("http://127.0.0.1:20417/" -> "http://127.0.0.1:20417").
std::string OriginOf(const std::string& address) {
    const std::size_t scheme = address.find("://");
    const std::size_t end =
        scheme == std::string::npos ? std::string::npos : address.find('/', scheme + 3);
    return address.substr(0, end);
}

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

// The host's values, in a fixed order: the site, the hooks, then the options. ownPort: the
// port of a program that listens on a port of its own (0 otherwise).
void FillConfig(ServerConfig& config, const std::u16string& logFolder, int ownPort) {
    const std::u16string folder = U16(ProgramFolder());
    ProgramHooks hooks;
    FillProgramHooks(hooks);
    config.packData = ProgramPackData();
    config.packSize = ProgramPackSize();
    config.siteRoot = kSiteRoot;
    config.program = ThisProgramSettings();
    config.postHandler = hooks.postHandler;
    config.queryHandler = hooks.queryHandler;
    if (kSiteFolder[0] != u'\0') {
        config.options.document_root = kSiteFolder;
        config.siteParentFolder = ParentFolder(kSiteFolder);
    } else {
        config.options.document_root = folder + config.siteRoot;
    }
    config.options.listening_ports = ownPort != 0 ? u"127.0.0.1:" + U16(std::to_string(ownPort))
                                                  : std::u16string(kListeningPorts);
    config.options.error_log_file = logFolder + u"error.log";
    config.options.access_log_file = logFolder + u"access.log";
    config.options.static_file_max_age = u"0";
    SetServingOptions(config, ViewsStartWithEmptyHttpCache());
    if (kSslCertificateName[0] != u'\0') {
        config.options.ssl_certificate = folder + kSslCertificateName;
        config.options.ssl_cipher_list = kTlsCipherList;
        config.options.ssl_protocol_version = kTlsProtocolVersion;
    }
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

namespace {

// The log folder, told once on standard error when no log can be written: a box would
// hold up a program the system started.
std::u16string ChooseLogs() {
    const LogFolderChoice logs = ChooseLogFolder(ProgramFolder(), ExecutableFileName());
    if (!logs.problem.empty()) {
        std::fprintf(stderr, "%s: no log can be written (%s); serving without logs\n",
                     ExecutableFileName().c_str(), logs.problem.c_str());
    }
    return U16(logs.folder);
}

// The start failure box: the settings' text, or the reason, which also goes to standard
// error for a launcher or a terminal. The exit code to end with.
int ReportStartFailure(const ProgramSettings& settings, bool noFreePort,
                       const std::u16string& logFolder) {
    const std::u16string text = !settings.startFailureMessage.empty() ? settings.startFailureMessage
                                : noFreePort
                                    ? u"No free port for the program's server on 127.0.0.1."
                                    : StartFailureReason(gConfig, logFolder);
    if (settings.startFailureMessage.empty())
        std::fprintf(stderr, "%s: %s\n", ExecutableFileName().c_str(), Utf16ToUtf8(text).c_str());
    ShowMessageBox(U16(ExecutableFileName()), text, MessageBoxButtons::Ok);
    ShutDown();
    return settings.startFailureExitCode;
}

// Where the window opens: where the user left it, else at SIZE (placed by the window
// manager; a fixed window at the screen's corner).
HostWindowPlacement FirstPlacement(const ProgramSettings& settings,
                                   const std::string& configFolder) {
    HostWindowPlacement placement;
    placement.width = settings.windowWidth;
    placement.height = settings.windowHeight;
    if (!settings.rememberWindow) {
        placement.x = 0;
        placement.y = 0;
    } else if (const std::optional<HostWindowPlacement> last = RememberedPlacement(configFolder)) {
        placement = *last;
    }
    return placement;
}

// The view: its storage, the origin it stays on (others open in the user's browser), the
// page's title, downloads, zoom keys, and the inspector in a development build.
WebViewBehaviour ViewBehaviour(const ProgramSettings& settings, const std::string& name,
                               const std::string& origin) {
    WebViewBehaviour behaviour;
    behaviour.ephemeral = !settings.persistentStorage;
    if (settings.persistentStorage)
        behaviour.dataFolder = UserDataFolder(name);
    behaviour.ownOrigins = {origin};
    behaviour.followPageTitle = settings.titleFollowsPage;
    behaviour.downloads = true;
    behaviour.zoomKeys = true;
    behaviour.developerTools = kSiteFolder[0] != u'\0';
    return behaviour;
}

// Where the view goes first: the start address, or the port of its own that was bound.
std::u16string StartAddress(const ProgramSettings& settings, int ownPort) {
    if (!settings.portOfItsOwn)
        return kStartAddress;
    return u"http://127.0.0.1:" + U16(std::to_string(ownPort)) + u"/";
}

// The window, titled TITLE (with the port text when the program listens as PORTS says),
// at its first placement.
HostWindow* OpenWindow(const ProgramSettings& settings, const HostWindowPlacement& placement) {
    std::u16string title = kTitle;
    if (!settings.portOfItsOwn)
        title += gConfig.options.listening_ports;
    title += kTitleEnd;
    HostWindow* window =
        OpenHostWindow(title, placement.x, placement.y, placement.width, placement.height,
                       WindowFrame{.sizable = true, .maximizeBox = true, .minimizeBox = false});
    if (window != nullptr && placement.maximized)
        MaximizeHostWindow(window);
    return window;
}

// Nothing but the window's close request, or the system's request to end the program,
// ends the wait; both take the same way out. A later launch's request brings the window
// to the front.
void WaitForTheEnd() {
    for (;;) {
        WindowEvent event;
        if (TakeForwardRequest())
            PresentHostWindow(gWindow);
        if (!WaitWindowEvent(kEventTimeoutMs, &event))
            continue;
        if ((event.window == gWindow && event.type == WindowEventType::CloseRequest) ||
            event.type == WindowEventType::EndRequest)
            return;
    }
}

}  // namespace

int RunHost() {
    const ProgramSettings settings = ThisProgramSettings();
    const std::string name = ProgramName();
    // A later launch of a program that runs once brings the first copy forward and ends.
    if (settings.singleInstance && !ClaimSingleInstance(name))
        return 0;

    // Without a display the boxes stay on standard error.
    const bool display = InitWindowSystem();
    if (MessageBoxBackend* boxes = WindowSystemMessageBox())
        SetMessageBoxBackend(boxes);
    SetShutdownHook(OnEndProcess);

    const std::string configFolder =
        settings.portOfItsOwn || settings.rememberWindow ? UserConfigFolder(name) : "";
    const int ownPort = settings.portOfItsOwn ? ChooseOwnPort(configFolder, name) : 0;
    const std::u16string logFolder = ChooseLogs();
    FillConfig(gConfig, logFolder, ownPort);  // into the empty gConfig (static storage)
    const bool noFreePort = settings.portOfItsOwn && ownPort == 0;
    if (noFreePort || StartServer(gConfig) == nullptr)
        return ReportStartFailure(settings, noFreePort, logFolder);

    if (settings.portOfItsOwn)
        RememberOwnPort(configFolder, ownPort);
    const std::u16string start = StartAddress(settings, ownPort);
    const std::string origin = OriginOf(Utf16ToUtf8(start));
    // A program that binds functions or emits events talks with its page (bridge.h).
    std::unique_ptr<CallPool> calls;
    if (BridgeInUse()) {
        calls = std::make_unique<CallPool>(std::max(2u, std::thread::hardware_concurrency()));
        gCalls = calls.get();
        SetPageChannel({BridgeScript(PageChannelPostExpression()), {origin}, OnPageCall});
    }
    const HostWindowPlacement placement = FirstPlacement(settings, configFolder);
    gWindow = display ? OpenWindow(settings, placement) : nullptr;
    if (gWindow != nullptr) {
        const std::string certificate =
            kSslCertificateName[0] != u'\0' ? Utf16ToUtf8(gConfig.options.ssl_certificate) : "";
        gWebView = CreateWebView(gWindow, 0, 0, placement.width, placement.height, start,
                                 certificate, ViewBehaviour(settings, name, origin));
        BindSizeChanged(ResizeWebView);
        if (calls != nullptr)
            SetEventSink(EmitToPage);
        WaitForTheEnd();
    } else if (!display) {
        std::fprintf(stderr, "%s: no display, the window cannot be opened; stopping the server\n",
                     ExecutableFileName().c_str());
    }

    SetEventSink(nullptr);
    HostWindowPlacement closing;
    if (settings.rememberWindow && GetHostWindowPlacement(gWindow, &closing))
        RememberPlacement(configFolder, closing);
    // Workers may wait for a box, which the main thread shows while another stops them.
    RunOffMainThread(StopServerWork, nullptr);

    const int code = ShutDown();
    calls.reset();  // after the window: no reply is handed to it any more
    return code;
}

}  // namespace fernhollow

int main() {
    return fernhollow::RunHost();
}
