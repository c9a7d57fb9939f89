// The host window layer on Win32: top-level windows of one class of ours, the system
// WebBrowser control as the web view (web_browser_site.cpp), MessageBoxW for boxes, and a
// message pump with a timeout. Everything but the boxes runs on the thread that called
// InitWindowSystem; COM is initialised there as a single-threaded apartment, which the
// control needs.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <deque>
#include <thread>
#include <vector>

#include "host_window_class.h"
#include "page_channel_win32.h"
#include "platform/host_window.h"
#include "web_browser_site.h"

namespace fernhollow {

struct HostWindow {
    HWND hwnd = nullptr;
};

struct WebView {
    HostWindow* host = nullptr;
    WebBrowserSite* site = nullptr;
};

namespace {

constexpr const wchar_t* kWindowClass = kHostWindowClass;

bool gInitialised = false;
bool gComInitialised = false;
std::vector<HostWindow*> gWindows;
std::vector<WebView*> gViews;
std::deque<WindowEvent> gEvents;
SizeChangedHandler gSizeChanged = nullptr;

// The console's requests to end the program arrive on a thread of the system's: they are
// flagged, and the main thread is woken to turn the flag into an EndRequest.
DWORD gMainThreadId = 0;
std::atomic<bool> gEndRequested{false};
HANDLE gReleased = nullptr;  // set once the windows are gone (the program has stopped)

// A message box of the main thread showing now gets the answer closing it stands for:
// No on a Yes/No box, OK on an OK box (each box takes the one command it has a button for).
BOOL CALLBACK AnswerBox(HWND hwnd, LPARAM) {
    wchar_t name[16] = {};
    if (GetClassNameW(hwnd, name, 16) > 0 && std::wcscmp(name, L"#32770") == 0) {
        PostMessageW(hwnd, WM_COMMAND, IDNO, 0);
        PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
    gEndRequested.store(true);
    EnumThreadWindows(gMainThreadId, AnswerBox, 0);
    PostThreadMessageW(gMainThreadId, WM_NULL, 0, 0);
    // For these the system ends the process once the handler returns: let the stop finish
    // first, within the few seconds the system grants.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(gReleased, 10000);
    return TRUE;
}

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

HostWindow* FindWindowRecord(HWND hwnd) {
    for (HostWindow* host : gWindows) {
        if (host->hwnd == hwnd)
            return host;
    }
    return nullptr;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            // Sent synchronously while the border is dragged, on maximise and on restore.
            if (gSizeChanged != nullptr && FindWindowRecord(hwnd) != nullptr)
                gSizeChanged();
            return 0;
        case WM_CLOSE:
            // Close button, system menu, Alt+F4: an event; the window stays.
            if (HostWindow* host = FindWindowRecord(hwnd))
                gEvents.push_back({host, WindowEventType::CloseRequest});
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Dispatches every message waiting for this thread.
void PumpMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (gEndRequested.exchange(false))
        gEvents.push_back({nullptr, WindowEventType::EndRequest});
}

// A box owned by the program's foreground window when it is ours; without an owner the
// box is task-modal, so the asking thread's other windows are disabled while it shows.
// MessageBoxW blocks only the thread that asks and pumps that thread's messages itself.
class Win32MessageBox : public MessageBoxBackend {
  public:
    MessageBoxAnswer Show(const std::u16string& title, const std::u16string& text,
                          MessageBoxButtons buttons) override {
        HWND owner = GetForegroundWindow();
        DWORD process = 0;
        if (owner != nullptr)
            GetWindowThreadProcessId(owner, &process);
        if (process != GetCurrentProcessId())
            owner = nullptr;
        UINT style = buttons == MessageBoxButtons::Ok ? MB_OK : MB_YESNO;
        if (owner == nullptr)
            style |= MB_TASKMODAL;
        const int answer = MessageBoxW(owner, Wide(text), Wide(title), style);
        if (buttons == MessageBoxButtons::Ok)
            return MessageBoxAnswer::Ok;
        return answer == IDNO ? MessageBoxAnswer::No : MessageBoxAnswer::Yes;
    }
};

Win32MessageBox gMessageBox;

// A script of the page channel's queue: into the view's page, while the view is there.
void RunScriptInView(WebView* view, const std::u16string& script) {
    if (std::find(gViews.begin(), gViews.end(), view) != gViews.end())
        RunWebBrowserScript(view->site, script);
}

RECT ViewRect(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    return RECT{x, y, x + width, y + height};
}

}  // namespace

bool InitWindowSystem() {
    if (gInitialised)
        return true;
    // No desktop to show windows on (a service, a session without a window station).
    if (GetDesktopWindow() == nullptr)
        return false;
    gComInitialised = SUCCEEDED(OleInitialize(nullptr));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    gMainThreadId = GetCurrentThreadId();
    SetViewScriptRunner(RunScriptInView);
    if (gReleased == nullptr) {
        gReleased = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    }
    gInitialised = true;
    return true;
}

MessageBoxBackend* WindowSystemMessageBox() {
    return gInitialised ? &gMessageBox : nullptr;
}

HostWindow* OpenHostWindow(const std::u16string& title, std::int32_t x, std::int32_t y,
                           std::int32_t width, std::int32_t height, WindowFrame frame) {
    if (!gInitialised)
        return nullptr;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    if (frame.sizable)
        style |= WS_THICKFRAME;
    if (frame.maximizeBox)
        style |= WS_MAXIMIZEBOX;
    if (frame.minimizeBox)
        style |= WS_MINIMIZEBOX;
    // The outer frame is sized so that the client area is exactly width by height.
    RECT outer = ViewRect(0, 0, width, height);
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    // Without a position the system places the window (CW_USEDEFAULT in both).
    if (x == kAnyPosition || y == kAnyPosition)
        x = y = CW_USEDEFAULT;
    auto* host = new HostWindow;
    gWindows.push_back(host);
    host->hwnd = CreateWindowExW(0, kWindowClass, Wide(title), style | WS_CLIPCHILDREN, x, y,
                                 outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    if (host->hwnd == nullptr) {
        gWindows.pop_back();
        delete host;
        return nullptr;
    }
    ShowWindow(host->hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(host->hwnd);
    UpdateWindow(host->hwnd);
    return host;
}

bool ViewsStartWithEmptyHttpCache() {
    return false;
}

WebView* CreateWebView(HostWindow* window, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, const std::u16string& address,
                       const std::string& trustedCertificateFile,
                       const WebViewBehaviour& behaviour) {
    if (window == nullptr)
        return nullptr;
    // The control tells its host the kind of a certificate problem only; see
    // web_browser_site.h for what accepting the shipped certificate comes to. The control
    // keeps the user's storage itself (the system's, per user; neither ephemeral nor in
    // dataFolder) and has its own download dialog; zoom keys and an inspector it does not
    // offer its host.
    WebBrowserOptions options;
    options.acceptUnknownAuthority = !trustedCertificateFile.empty();
    options.ownOrigins = behaviour.ownOrigins;
    options.followTitle = behaviour.followPageTitle;
    WebBrowserSite* site =
        CreateWebBrowser(window->hwnd, ViewRect(x, y, width, height), address, options);
    if (site == nullptr)
        return nullptr;
    auto* view = new WebView{window, site};
    gViews.push_back(view);
    return view;
}

void SetLoadFinishedHandler(WebView* view, LoadFinishedHandler handler) {
    if (view != nullptr)
        SetDocumentCompleteHandler(view->site, handler);
}

bool GetHostWindowPlacement(const HostWindow* window, HostWindowPlacement* placement) {
    if (window == nullptr)
        return false;
    WINDOWPLACEMENT shown{};
    shown.length = sizeof shown;
    if (!::GetWindowPlacement(window->hwnd, &shown))
        return false;
    const bool maximized = IsZoomed(window->hwnd) != FALSE;
    RECT outer{};
    RECT client{};
    if (maximized || IsIconic(window->hwnd)) {
        // Where the window goes back to: the normal rectangle, in work-area coordinates.
        outer = shown.rcNormalPosition;
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (GetMonitorInfoW(MonitorFromWindow(window->hwnd, MONITOR_DEFAULTTONEAREST), &monitor))
            OffsetRect(&outer, monitor.rcWork.left - monitor.rcMonitor.left,
                       monitor.rcWork.top - monitor.rcMonitor.top);
        RECT frame{};
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(window->hwnd, GWL_STYLE)),
                           FALSE, static_cast<DWORD>(GetWindowLongW(window->hwnd, GWL_EXSTYLE)));
        client = {0, 0, (outer.right - outer.left) - (frame.right - frame.left),
                  (outer.bottom - outer.top) - (frame.bottom - frame.top)};
    } else {
        GetWindowRect(window->hwnd, &outer);
        GetClientRect(window->hwnd, &client);
    }
    *placement = {outer.left, outer.top, client.right - client.left, client.bottom - client.top,
                  maximized};
    return true;
}

void MaximizeHostWindow(HostWindow* window) {
    if (window != nullptr)
        ShowWindow(window->hwnd, SW_MAXIMIZE);
}

void BindSizeChanged(SizeChangedHandler handler) {
    gSizeChanged = handler;
}

void PresentHostWindow(HostWindow* window) {
    if (window == nullptr)
        return;
    if (IsIconic(window->hwnd))
        ShowWindow(window->hwnd, SW_RESTORE);
    SetForegroundWindow(window->hwnd);
}

void GetClientSize(const HostWindow* window, std::int32_t* width, std::int32_t* height) {
    RECT client{};
    if (window != nullptr)
        GetClientRect(window->hwnd, &client);
    *width = client.right - client.left;
    *height = client.bottom - client.top;
}

void MoveResizeView(WebView* view, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height) {
    if (view != nullptr)
        MoveWebBrowser(view->site, ViewRect(x, y, width, height));
}

bool WaitWindowEvent(std::int32_t timeoutMs, WindowEvent* event) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(timeoutMs, 0));
    for (;;) {
        PumpMessages();
        if (!gEvents.empty())
            break;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
    }
    *event = gEvents.front();
    gEvents.pop_front();
    return true;
}

void RunOffMainThread(void (*work)(void*), void* argument) {
    if (!gInitialised) {
        work(argument);
        return;
    }
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        work(argument);
        return;
    }
    std::thread helper([&] {
        work(argument);
        SetEvent(done);
    });
    // Keep the windows answering meanwhile.
    while (MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) !=
           WAIT_OBJECT_0)
        PumpMessages();
    helper.join();
    CloseHandle(done);
}

void ReleaseWindowSystem() {
    SetMessageBoxBackend(nullptr);
    gSizeChanged = nullptr;
    // The page channel first: the callbacks it holds belong to the controls' pages.
    ClosePageChannel();
    // Views next: the control lets go of its site before the window it lives in goes.
    for (WebView* view : gViews) {
        DestroyWebBrowser(view->site);
        delete view;
    }
    gViews.clear();
    for (HostWindow* host : gWindows) {
        DestroyWindow(host->hwnd);
        delete host;
    }
    gWindows.clear();
    gEvents.clear();
    if (gInitialised) {
        PumpMessages();
        UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr));
        gInitialised = false;
    }
    if (gComInitialised) {
        OleUninitialize();
        gComInitialised = false;
    }
    if (gReleased != nullptr)
        SetEvent(gReleased);
}

}  // namespace fernhollow
