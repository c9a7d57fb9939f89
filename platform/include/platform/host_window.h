// The host window and its web view: one small interface, one backend per toolkit
// (gtk/host_window_gtk.cpp: GTK 3 + WebKitGTK 4.1; win32/host_window_win32.cpp: a Win32
// window hosting the system WebBrowser control), chosen by platform/CMakeLists.txt.
//
// Everything here runs on the main thread, the one that called InitWindowSystem, except
// the message-box backend, which any thread may use: a box asked for by another thread is
// shown by the main thread while only the asking thread waits (see WindowSystemMessageBox).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace fernhollow {

struct HostWindow;
struct WebView;

// Frame properties, as the window manager is asked to show them.
struct WindowFrame {
    bool sizable = true;
    bool maximizeBox = true;
    bool minimizeBox = true;
};

// CloseRequest: the user asked to close window. EndRequest: the system asked the program
// to end (Linux: SIGTERM, SIGINT or SIGHUP; Windows: the console's close, Ctrl+C, logoff
// or shutdown), window null. From InitWindowSystem on, those requests no longer end the
// process by themselves: they arrive here, a message box showing meanwhile is answered as
// closing it would (OK, or No), and a download's file chooser as its Cancel would.
enum class WindowEventType { CloseRequest, EndRequest };

struct WindowEvent {
    HostWindow* window = nullptr;
    WindowEventType type = WindowEventType::CloseRequest;
};

// Called synchronously whenever a window's client size changes (also while the border is
// dragged, on maximise and on restore). Its result is ignored.
using SizeChangedHandler = std::int32_t (*)();

// Told when a web view has finished loading a page, with the page's address.
using LoadFinishedHandler = void (*)(const std::string& address);

// Connects to the display and sets up the toolkit. False when there is no display; then
// only WindowSystemMessageBox (which returns nullptr) and ReleaseWindowSystem may be called.
bool InitWindowSystem();

// The message-box backend of this window system, or nullptr without a display. Modal
// dialogs owned by the host window; callable from any thread. While the main thread waits
// in WaitWindowEvent or RunOffMainThread, boxes of other threads are shown at once.
MessageBoxBackend* WindowSystemMessageBox();

// As x and y of OpenHostWindow: the window manager places the window (a first start, or a
// stored position that is no longer on any screen).
inline constexpr std::int32_t kAnyPosition = std::numeric_limits<std::int32_t>::min();

// Opens a visible, activated top-level window whose client area is exactly width by height
// at (x, y), the position of its frame's top-left corner as GetHostWindowPlacement reports
// it. Returns nullptr when it cannot be opened.
HostWindow* OpenHostWindow(const std::u16string& title, std::int32_t x, std::int32_t y,
                           std::int32_t width, std::int32_t height, WindowFrame frame);

// Where and how large a window is, to be stored when it closes and given back to
// OpenHostWindow at the next start. x and y: its frame's top-left corner on the screen;
// width and height: its client size. When the window is maximised, these are the size and
// place it goes back to, and maximized is true (reopen it with MaximizeHostWindow).
struct HostWindowPlacement {
    std::int32_t x = kAnyPosition;
    std::int32_t y = kAnyPosition;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool maximized = false;
};

// The window's placement now; false (placement untouched) for a null window. On X11 the
// position is what the window manager last told; without one, the position asked for.
bool GetHostWindowPlacement(const HostWindow* window, HostWindowPlacement* placement);

// Maximises the window (a placement stored as maximized); null is a no-op.
void MaximizeHostWindow(HostWindow* window);

// How a web view behaves beyond showing its pages. The defaults are a kiosk: nothing is
// kept between runs, every navigation stays in the view, new windows and downloads are
// dropped, the title is the window's own, no zoom keys, no inspector.
struct WebViewBehaviour {
    // False: the page's storage (localStorage, IndexedDB, cookies, cache) is kept in
    // dataFolder (UTF-8, created when missing) and is there again at the next run; without
    // a dataFolder the view is ephemeral all the same. Windows: the system control keeps
    // its storage where the system keeps it for the user, and dataFolder is not used.
    bool ephemeral = true;
    std::string dataFolder;
    // Serialised origins ("http://127.0.0.1:20417"; a default port may be left out). When
    // not empty, the view never leaves them: a link or a script that would take it to
    // another origin, every target="_blank" link and every window.open are handed to the
    // user's browser (the system's handler of the address's scheme), and the view stays on
    // its page. A navigation without the user's action (a script's) is stopped at its
    // answer (GTK: the request has been sent; nothing of it is shown). Frames inside a page
    // may show other origins (a link the user follows in one goes to the browser too).
    // Empty: the view goes wherever its page sends it, and new windows are dropped.
    std::vector<std::string> ownOrigins;
    // The window's title is the page's document.title, and the window's own title while
    // the page has none.
    bool followPageTitle = false;
    // A download (<a download>, Content-Disposition: attachment) asks where to save it with
    // the system's file chooser, starting in the user's download folder. When the
    // environment variable FERNHOLLOW_DOWNLOAD_FOLDER names a folder, no chooser is shown
    // and the file is saved there under the name the server or the page suggests (for
    // tests and scripted runs). False: downloads are left to the engine's own default.
    bool downloads = false;
    // Ctrl+plus, Ctrl+minus and Ctrl+0 zoom the page in, out and back to 100 %.
    bool zoomKeys = false;
    // F12 and Ctrl+Shift+I open the web inspector.
    // Windows: the system control has neither zoom keys nor an inspector for its host, and
    // keeps downloads to its own dialog: zoomKeys, developerTools and downloads do nothing.
    bool developerTools = false;
};

// Whether every web view starts each run of the program with an empty HTTP cache (disk
// and memory; cookies and the page's storage are kept): answers the server lets be reused
// for a while then never show a view files of an earlier build. GTK: yes. Windows: no,
// the system control's cache is the user's, shared with the system's browser.
bool ViewsStartWithEmptyHttpCache();

// Creates a web view at (x, y) in the window's client area and navigates it to address at
// once. trustedCertificateFile, when not empty, names a PEM certificate that the view
// accepts for the address's host (and only for it); otherwise certificate errors fail the
// load. Returns nullptr when the view cannot be created.
WebView* CreateWebView(HostWindow* window, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, const std::u16string& address,
                       const std::string& trustedCertificateFile,
                       const WebViewBehaviour& behaviour = {});

void SetLoadFinishedHandler(WebView* view, LoadFinishedHandler handler);

// Binds handler to the size-changed event of every window (nullptr unbinds).
void BindSizeChanged(SizeChangedHandler handler);

// Brings the window to the front (restored if minimised) and gives it the focus, as far
// as the window system lets a program do so.
void PresentHostWindow(HostWindow* window);

// The window's current client width and height.
void GetClientSize(const HostWindow* window, std::int32_t* width, std::int32_t* height);

// Moves and resizes a web view inside its window's client area.
void MoveResizeView(WebView* view, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height);

// Waits up to timeoutMs for the next window event, keeping the toolkit (and message boxes
// asked for by other threads) going meanwhile. False when the timeout passed first.
bool WaitWindowEvent(std::int32_t timeoutMs, WindowEvent* event);

// Runs work(argument) on a helper thread and returns when it has finished; meanwhile the
// main thread keeps showing the boxes other threads ask for, so work may wait for threads
// that wait for a box (stopping the server does).
void RunOffMainThread(void (*work)(void*), void* argument);

// Destroys every window and view and releases the toolkit; the message-box backend goes
// back to standard error. Safe to call without a display or twice.
void ReleaseWindowSystem();

}  // namespace fernhollow
