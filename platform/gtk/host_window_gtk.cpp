// GTK 3 + WebKitGTK 4.1 backend of the host window layer.
//
// A GtkWindow holds a GtkFixed that holds the WebKitWebView. GTK is only touched from the
// main thread; other threads reach it through idle sources on the default main context.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host_window.h"
#include "platform/page_channel.h"
#include "platform/text.h"

namespace fernhollow {

struct HostWindow {
    GtkWidget* window = nullptr;
    GtkWidget* fixed = nullptr;
    std::string title;       // the title given at opening, shown while a page has none
    std::int32_t width = 0;  // last client size seen, to report changes only
    std::int32_t height = 0;
    HostWindowPlacement normal;  // position and size while last neither maximised nor full screen
    guint settling = 0;          // the timeout that takes them once the window has settled
};

struct WebView {
    HostWindow* host = nullptr;
    GtkWidget* view = nullptr;
    GdkRectangle rect{};
    LoadFinishedHandler onLoadFinished = nullptr;
    WebViewBehaviour behaviour;
    std::vector<std::string> ownOrigins;  // behaviour.ownOrigins, normalised by OriginOf
};

namespace {

bool gInitialised = false;
std::thread::id gMainThread;
std::vector<HostWindow*> gWindows;
std::vector<WebView*> gViews;
std::deque<WindowEvent> gEvents;
SizeChangedHandler gSizeChanged = nullptr;
GtkDialog* gRunningDialog = nullptr;         // the box the main thread shows, if any
GtkNativeDialog* gRunningChooser = nullptr;  // the download's file chooser showing, if any
PageChannel gChannel;                        // given to every view created (SetPageChannel)

// ---- message boxes -------------------------------------------------------------------

MessageBoxAnswer RunDialog(const std::u16string& title, const std::u16string& text,
                           MessageBoxButtons buttons) {
    GtkWindow* parent = gWindows.empty() ? nullptr : GTK_WINDOW(gWindows.front()->window);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
        buttons == MessageBoxButtons::Ok ? GTK_BUTTONS_OK : GTK_BUTTONS_YES_NO, "%s",
        Utf16ToUtf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Utf16ToUtf8(title).c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    GtkDialog* outer = gRunningDialog;
    gRunningDialog = GTK_DIALOG(dialog);
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gRunningDialog = outer;
    gtk_widget_destroy(dialog);
    if (buttons == MessageBoxButtons::Ok)
        return MessageBoxAnswer::Ok;
    // Closing a Yes/No box without an answer counts as No, as on the desktop it stands for.
    return response == GTK_RESPONSE_YES ? MessageBoxAnswer::Yes : MessageBoxAnswer::No;
}

struct BoxRequest {
    const std::u16string* title = nullptr;
    const std::u16string* text = nullptr;
    MessageBoxButtons buttons = MessageBoxButtons::Ok;
    MessageBoxAnswer answer = MessageBoxAnswer::Ok;
    bool done = false;
    std::mutex mutex;
    std::condition_variable doneChanged;
};

gboolean ShowRequestedBox(gpointer data) {
    auto* request = static_cast<BoxRequest*>(data);
    const MessageBoxAnswer answer = RunDialog(*request->title, *request->text, request->buttons);
    {
        std::lock_guard<std::mutex> lock(request->mutex);
        request->answer = answer;
        request->done = true;
    }
    request->doneChanged.notify_all();
    return G_SOURCE_REMOVE;
}

class GtkMessageBox final : public MessageBoxBackend {
  public:
    MessageBoxAnswer Show(const std::u16string& title, const std::u16string& text,
                          MessageBoxButtons buttons) override {
        if (std::this_thread::get_id() == gMainThread)
            return RunDialog(title, text, buttons);
        // Another thread: the main thread shows the box the next time it pumps the main
        // context (its event wait, a running dialog, RunOffMainThread); only we wait.
        BoxRequest request;
        request.title = &title;
        request.text = &text;
        request.buttons = buttons;
        // Always an idle source: g_main_context_invoke would run the dialog right here
        // whenever this thread manages to acquire the idle main context.
        g_idle_add_full(G_PRIORITY_DEFAULT, ShowRequestedBox, &request, nullptr);
        std::unique_lock<std::mutex> lock(request.mutex);
        request.doneChanged.wait(lock, [&] { return request.done; });
        return request.answer;
    }
};

GtkMessageBox gMessageBox;

// ---- windows and views ---------------------------------------------------------------

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    gEvents.push_back({static_cast<HostWindow*>(data), WindowEventType::CloseRequest});
    return TRUE;  // the window stays; the event loop decides what a close request means
}

void ApplyViewRect(WebView* view) {
    GtkAllocation allocation = view->rect;
    gtk_widget_size_allocate(view->view, &allocation);
}

// GtkFixed gives each child its minimum size, and a size request would become the
// window's minimum size (so it could never shrink again). The view therefore requests
// nothing and gets its rectangle here, after the GtkFixed has laid out its children.
void OnFixedAllocated(GtkWidget*, GdkRectangle*, gpointer data) {
    auto* host = static_cast<HostWindow*>(data);
    for (WebView* view : gViews) {
        if (view->host == host)
            ApplyViewRect(view);
    }
}

// Runs inside GTK's size allocation of the top-level window: on every configure the
// window manager or the user causes, dragging included, before the loop sees anything.
void OnWindowAllocated(GtkWidget* widget, GdkRectangle*, gpointer data) {
    auto* host = static_cast<HostWindow*>(data);
    const std::int32_t width = gtk_widget_get_allocated_width(widget);
    const std::int32_t height = gtk_widget_get_allocated_height(widget);
    if (width == host->width && height == host->height)
        return;
    host->width = width;
    host->height = height;
    if (gSizeChanged != nullptr)
        gSizeChanged();
}

void OnLoadChanged(WebKitWebView* webView, WebKitLoadEvent loadEvent, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    if (loadEvent != WEBKIT_LOAD_FINISHED || view->onLoadFinished == nullptr)
        return;
    const gchar* uri = webkit_web_view_get_uri(webView);
    view->onLoadFinished(uri != nullptr ? uri : "");
}

// The zoom levels Ctrl+plus and Ctrl+minus step through, as browsers offer them.
constexpr double kZoomLevels[] = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                  1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next level of kZoomLevels above (direction 1) or below (-1) the current one.
double NextZoomLevel(double current, int direction) {
    constexpr double kSame = 0.001;
    if (direction > 0) {
        for (const double level : kZoomLevels) {
            if (level > current + kSame)
                return level;
        }
        return std::max(current, kZoomLevels[std::size(kZoomLevels) - 1]);
    }
    for (auto level = std::rbegin(kZoomLevels); level != std::rend(kZoomLevels); ++level) {
        if (*level < current - kSame)
            return *level;
    }
    return std::min(current, kZoomLevels[0]);
}

// F5 and Ctrl+R reload the page of the window's web view (data), as in a browser; the
// zoom keys and the inspector's keys when the view's behaviour has them. Connected to the
// top-level window, so the keys work wherever the focus is inside it, before the page.
gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    WebKitWebView* webView = WEBKIT_WEB_VIEW(view->view);
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    const guint key = gdk_keyval_to_lower(event->keyval);
    if ((key == GDK_KEY_F5 && modifiers == 0) ||
        (key == GDK_KEY_r && modifiers == GDK_CONTROL_MASK)) {
        webkit_web_view_reload(webView);
        return TRUE;
    }
    // Ctrl with or without Shift: plus is Shift+= on many layouts.
    const bool control = (modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
    if (view->behaviour.zoomKeys && control) {
        const double level = webkit_web_view_get_zoom_level(webView);
        if (key == GDK_KEY_plus || key == GDK_KEY_equal || key == GDK_KEY_KP_Add) {
            webkit_web_view_set_zoom_level(webView, NextZoomLevel(level, 1));
            return TRUE;
        }
        if (key == GDK_KEY_minus || key == GDK_KEY_underscore || key == GDK_KEY_KP_Subtract) {
            webkit_web_view_set_zoom_level(webView, NextZoomLevel(level, -1));
            return TRUE;
        }
        if (key == GDK_KEY_0 || key == GDK_KEY_KP_0) {
            webkit_web_view_set_zoom_level(webView, 1.0);
            return TRUE;
        }
    }
    if (view->behaviour.developerTools &&
        ((key == GDK_KEY_F12 && modifiers == 0) ||
         (key == GDK_KEY_i && modifiers == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))) {
        webkit_web_inspector_show(webkit_web_view_get_inspector(webView));
        return TRUE;
    }
    return FALSE;
}

// ---- where pages may go ----------------------------------------------------------------

// The serialised origin of an address ("http://127.0.0.1:20417", the port only when it is
// not the scheme's default, host in lower case, IPv6 in brackets); a blob: address has the
// origin of the address inside it. "" for an address without a host (mailto:, about:).
std::string OriginOf(const std::string& address) {
    if (g_str_has_prefix(address.c_str(), "blob:"))
        return OriginOf(address.substr(5));
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
    if (uri == nullptr)
        return {};
    std::string origin;
    const gchar* host = g_uri_get_host(uri);
    if (host != nullptr && *host != '\0') {
        gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
        gchar* lowerHost = g_ascii_strdown(host, -1);
        const bool v6 = std::string(lowerHost).find(':') != std::string::npos;
        origin = std::string(scheme) + "://" + (v6 ? "[" : "") + lowerHost + (v6 ? "]" : "");
        if (g_uri_get_port(uri) >= 0)
            origin += ":" + std::to_string(g_uri_get_port(uri));
        g_free(lowerHost);
        g_free(scheme);
    }
    g_uri_unref(uri);
    return origin;
}

// Whether the view may show address in its main frame: one of its own origins, or a page
// that is no place on the network (about:blank, data:).
bool StaysInView(const WebView* view, const std::string& address) {
    if (g_str_has_prefix(address.c_str(), "about:") || g_str_has_prefix(address.c_str(), "data:"))
        return true;
    const std::string origin = OriginOf(address);
    return std::find(view->ownOrigins.begin(), view->ownOrigins.end(), origin) !=
           view->ownOrigins.end();
}

// Hands address to the user's browser (the default handler of its scheme).
void OpenOutside(const WebView* view, const char* address) {
    if (address == nullptr || *address == '\0' || g_str_has_prefix(address, "about:"))
        return;
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_WINDOW(view->host->window), address, GDK_CURRENT_TIME,
                                &error)) {
        std::fprintf(stderr, "Cannot open %s: %s\n", address, error->message);
        g_error_free(error);
    }
}

// Keeps the view on its own origins. A navigation the user starts (a link, a form, a
// script acting on a click) to another origin goes to the browser before any request; the
// engine does not say whether such a navigation is of the main frame, so one without a
// user's action (a frame's own page, a script's redirect) goes on, and a main-frame one is
// stopped at its response, before anything of it is shown. New windows of links all go
// outside (those of window.open come to OnCreate).
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const gchar* uri =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
            uri == nullptr || StaysInView(view, uri))
            return FALSE;  // the engine's own decision: show it, or download it
        webkit_policy_decision_ignore(decision);
        OpenOutside(view, uri);
        return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        OpenOutside(view, uri);
        return TRUE;
    }
    if (uri == nullptr || StaysInView(view, uri))
        return FALSE;
    const gchar* frame = webkit_navigation_action_get_frame_name(action);
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    const bool byUser = webkit_navigation_action_is_user_gesture(action) ||
                        kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED;
    if ((frame != nullptr && *frame != '\0') || !byUser)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    OpenOutside(view, uri);
    return TRUE;
}

// window.open asks for a new view without a policy decision: its address goes outside,
// and no view is made.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    OpenOutside(static_cast<WebView*>(data),
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    return nullptr;
}

void OnTitleChanged(WebKitWebView* webView, GParamSpec*, gpointer data) {
    auto* view = static_cast<WebView*>(data);
    const gchar* title = webkit_web_view_get_title(webView);
    gtk_window_set_title(GTK_WINDOW(view->host->window),
                         title != nullptr && *title != '\0' ? title : view->host->title.c_str());
}

// ---- downloads ---------------------------------------------------------------------------

// Asks where to save the download (data: its view), in the user's download folder first;
// FERNHOLLOW_DOWNLOAD_FOLDER names a folder to save into without asking.
gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested, gpointer data) {
    // The download may outlive its view (data, the widget): then it has nowhere to go.
    const auto found = std::find_if(gViews.begin(), gViews.end(),
                                    [&](const WebView* view) { return view->view == data; });
    if (found == gViews.end()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const WebView* view = *found;
    gchar* name =
        g_path_get_basename(suggested != nullptr && *suggested != '\0' ? suggested : "download");
    const gchar* folder = g_getenv("FERNHOLLOW_DOWNLOAD_FOLDER");
    gchar* path = nullptr;
    if (folder != nullptr && *folder != '\0') {
        path = g_build_filename(folder, name, nullptr);
    } else {
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(nullptr, GTK_WINDOW(view->host->window),
                                        GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        gtk_file_chooser_set_current_folder(files,
                                            downloads != nullptr ? downloads : g_get_home_dir());
        gtk_file_chooser_set_current_name(files, name);
        gRunningChooser = GTK_NATIVE_DIALOG(chooser);
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT)
            path = gtk_file_chooser_get_filename(files);
        gRunningChooser = nullptr;
        g_object_unref(chooser);
    }
    g_free(name);
    if (path == nullptr) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The chooser has asked before replacing a file; a named folder is replaced into.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path);
    g_free(path);
    return TRUE;
}

// data: the view's widget; both connections end with it.
void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    g_signal_connect_object(download, "decide-destination", G_CALLBACK(OnDecideDestination), data,
                            static_cast<GConnectFlags>(0));
}

// A context of its own for each view: ephemeral, or keeping the view's storage in its
// data folder (cache below it, cookies in one file there).
WebKitWebContext* NewContext(const WebViewBehaviour& behaviour) {
    if (behaviour.ephemeral || behaviour.dataFolder.empty())
        return webkit_web_context_new_ephemeral();
    const char* folder = behaviour.dataFolder.c_str();
    g_mkdir_with_parents(folder, 0700);
    gchar* cache = g_build_filename(folder, "cache", nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", folder, "base-cache-directory", cache, nullptr);
    g_free(cache);
    gchar* cookies = g_build_filename(folder, "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);  // the context holds its own reference
    return context;
}

// The first load of a view whose context keeps its data, once its HTTP cache is empty.
struct PendingLoad {
    GWeakRef view;
    std::string uri;
};

void OnCacheCleared(GObject* manager, GAsyncResult* result, gpointer data) {
    auto* load = static_cast<PendingLoad*>(data);
    webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
    // A view destroyed meanwhile loads nothing.
    if (gpointer view = g_weak_ref_get(&load->view); view != nullptr) {
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), load->uri.c_str());
        g_object_unref(view);
    }
    g_weak_ref_clear(&load->view);
    delete load;
}

// Navigates the view to uri. A context that keeps its data first drops its HTTP cache
// (disk and memory; cookies, local storage and IndexedDB stay), so no file of an earlier
// build of the program is reused; an ephemeral context starts empty anyway.
void FirstLoad(WebKitWebView* view, const std::string& uri) {
    WebKitWebsiteDataManager* manager =
        webkit_web_context_get_website_data_manager(webkit_web_view_get_context(view));
    if (manager == nullptr || webkit_website_data_manager_is_ephemeral(manager)) {
        webkit_web_view_load_uri(view, uri.c_str());
        return;
    }
    auto* load = new PendingLoad{{}, uri};
    g_weak_ref_init(&load->view, view);
    const auto caches = static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE |
                                                            WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
    webkit_website_data_manager_clear(manager, caches, 0, nullptr, OnCacheCleared, load);
}

std::string HostOf(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return {};
    const gchar* host = g_uri_get_host(uri);
    std::string result = host != nullptr ? host : "";
    g_uri_unref(uri);
    return result;
}

// SIGTERM, SIGINT or SIGHUP, dispatched by the main context like any other source: the
// program ends through its event loop, and a box on screen is closed first.
gboolean OnEndSignal(gpointer) {
    gEvents.push_back({nullptr, WindowEventType::EndRequest});
    if (gRunningDialog != nullptr)
        gtk_dialog_response(gRunningDialog, GTK_RESPONSE_DELETE_EVENT);
    if (gRunningChooser != nullptr)
        gtk_native_dialog_hide(gRunningChooser);  // as its Cancel: the download is dropped
    return G_SOURCE_CONTINUE;
}

gboolean WakeUp(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// ---- the page channel ------------------------------------------------------------------

// The script world that alone holds the message handler; a page's scripts cannot enter it.
constexpr char kChannelWorld[] = "fernhollow-channel";
constexpr char kChannelHandler[] = "fernhollow";

// The relay in the channel's world: it takes the page's calls from DOM events on the top
// document (which a frame of another origin cannot reach) to the handler and hands the
// replies back the same way. Event details are strings, which cross script worlds.
constexpr char kRelayScript[] = R"js((function () {
  document.addEventListener("fernhollow-call", function (event) {
    var call = JSON.parse(event.detail);
    window.webkit.messageHandlers.fernhollow.postMessage(call.message).then(function (text) {
      document.dispatchEvent(new CustomEvent("fernhollow-reply",
          {detail: JSON.stringify({id: call.id, text: String(text)})}));
    });
  });
})();)js";

}  // namespace

struct PageReply {
    WebKitScriptMessageReply* reply = nullptr;
};

namespace {

// "http://127.0.0.1:20417" -> "http://127.0.0.1/*", the user scripts' allow list (WebKit's
// patterns name no port: the relay itself checks the page's whole origin).
std::vector<std::string> OriginPatterns(const std::vector<std::string>& origins) {
    std::vector<std::string> patterns;
    for (const std::string& origin : origins) {
        const std::size_t host = origin.find("://");
        const std::size_t port = host == std::string::npos ? host : origin.find(':', host + 3);
        const std::size_t bracket = origin.find(']');
        const bool v6Port =
            bracket != std::string::npos && port != std::string::npos && port < bracket;
        const std::size_t cut = v6Port ? origin.find(':', bracket) : port;
        patterns.push_back(origin.substr(0, cut) + "/*");
    }
    return patterns;
}

// The relay, for pages of exactly these origins.
std::string RelayScript(const std::vector<std::string>& origins) {
    std::string list = "[";
    for (const std::string& origin : origins) {
        list += list.size() > 1 ? ",\"" : "\"";
        for (const char c : origin) {
            if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
                continue;  // an origin holds none of these
            list += c;
        }
        list += "\"";
    }
    list += "]";
    return "if (" + list + ".indexOf(location.origin) >= 0) " + kRelayScript;
}

gboolean OnPageMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer) {
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    auto* pending = new PageReply{webkit_script_message_reply_ref(reply)};
    if (text == nullptr || gChannel.handler == nullptr) {
        ReplyToPage(pending, "");
    } else {
        gChannel.handler(text, pending);
    }
    g_free(text);
    return TRUE;  // answered now or later, through ReplyToPage
}

void AttachPageChannel(WebKitWebView* view) {
    if (gChannel.script.empty() || gChannel.handler == nullptr)
        return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const std::vector<std::string> patterns = OriginPatterns(gChannel.origins);
    std::vector<const gchar*> allow;
    allow.reserve(patterns.size() + 1);
    for (const std::string& pattern : patterns) allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    WebKitUserScript* page =
        webkit_user_script_new(gChannel.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
    const std::string relayScript = RelayScript(gChannel.origins);
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        relayScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allow.data(), nullptr);
    webkit_user_content_manager_add_script(manager, page);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(page);
    webkit_user_script_unref(relay);
    g_signal_connect(manager, "script-message-with-reply-received::fernhollow",
                     G_CALLBACK(OnPageMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kChannelHandler,
                                                                           kChannelWorld);
}

struct PageReplyText {
    PageReply* reply;
    std::string text;
};

gboolean AnswerOnMainThread(gpointer data) {
    auto* answer = static_cast<PageReplyText*>(data);
    WebKitScriptMessageReply* reply = answer->reply->reply;
    // One context of the process's own holds the reply strings; WebKit sends their text on.
    static JSCContext* const context = jsc_context_new();
    JSCValue* value = jsc_value_new_string(context, answer->text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply);
    delete answer->reply;
    delete answer;
    return G_SOURCE_REMOVE;
}

struct PageScript {
    WebView* view;
    std::string script;
};

gboolean RunOnMainThread(gpointer data) {
    auto* job = static_cast<PageScript*>(data);
    // The view may be gone (the program stopping), or show no page yet.
    const bool alive = std::find(gViews.begin(), gViews.end(), job->view) != gViews.end();
    if (alive && webkit_web_view_get_uri(WEBKIT_WEB_VIEW(job->view->view)) != nullptr)
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(job->view->view), job->script.c_str(),
                                            -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    delete job;
    return G_SOURCE_REMOVE;
}

bool MaximisedOrFullScreen(GtkWidget* widget) {
    GdkWindow* gdkWindow = gtk_widget_get_window(widget);
    return gdkWindow != nullptr &&
           (gdk_window_get_state(gdkWindow) &
            (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

gboolean KeepNormalPlacement(gpointer data) {
    auto* host = static_cast<HostWindow*>(data);
    host->settling = 0;
    if (!MaximisedOrFullScreen(host->window)) {
        GtkWindow* window = GTK_WINDOW(host->window);
        gtk_window_get_position(window, &host->normal.x, &host->normal.y);
        gtk_window_get_size(window, &host->normal.width, &host->normal.height);
    }
    return G_SOURCE_REMOVE;
}

// Keeps the position and size of the window while it is neither maximised nor full screen,
// so that a maximised window reports where it goes back to. Taken once the window has
// settled: a window manager may send the maximised geometry before the maximised state.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    constexpr guint kSettleMs = 250;
    auto* host = static_cast<HostWindow*>(data);
    if (host->settling != 0)
        g_source_remove(host->settling);
    host->settling = g_timeout_add(kSettleMs, KeepNormalPlacement, host);
    return FALSE;
}

}  // namespace

bool InitWindowSystem() {
    if (gInitialised)
        return true;
    if (!gtk_init_check(nullptr, nullptr))
        return false;
    gMainThread = std::this_thread::get_id();
    // Watched for the rest of the process: a signal during the stop changes nothing.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, OnEndSignal, nullptr);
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
    auto* host = new HostWindow;
    host->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    host->title = Utf16ToUtf8(title);
    host->normal = {x, y, width, height, false};
    GtkWindow* window = GTK_WINDOW(host->window);
    gtk_window_set_title(window, host->title.c_str());
    gtk_window_set_resizable(window, frame.sizable);
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_position(window, GTK_WIN_POS_NONE);
    // Moving also marks the position as the program's own choice; without one the window
    // manager places the window.
    if (x != kAnyPosition && y != kAnyPosition)
        gtk_window_move(window, x, y);
    host->fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(window), host->fixed);
    g_signal_connect(host->window, "delete-event", G_CALLBACK(OnDeleteEvent), host);
    g_signal_connect(host->window, "configure-event", G_CALLBACK(OnConfigure), host);
    g_signal_connect_after(host->window, "size-allocate", G_CALLBACK(OnWindowAllocated), host);
    g_signal_connect_after(host->fixed, "size-allocate", G_CALLBACK(OnFixedAllocated), host);

    // The frame's buttons are window-manager hints, which need the realised window.
    gtk_widget_realize(host->window);
    GdkWindow* gdkWindow = gtk_widget_get_window(host->window);
    if (gdkWindow == nullptr) {
        gtk_widget_destroy(host->window);
        delete host;
        return nullptr;
    }
    int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
    int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
    if (frame.sizable) {
        functions |= GDK_FUNC_RESIZE;
        decorations |= GDK_DECOR_RESIZEH;
    }
    if (frame.maximizeBox) {
        functions |= GDK_FUNC_MAXIMIZE;
        decorations |= GDK_DECOR_MAXIMIZE;
    }
    if (frame.minimizeBox) {
        functions |= GDK_FUNC_MINIMIZE;
        decorations |= GDK_DECOR_MINIMIZE;
    }
    gdk_window_set_functions(gdkWindow, static_cast<GdkWMFunction>(functions));
    gdk_window_set_decorations(gdkWindow, static_cast<GdkWMDecoration>(decorations));

    gtk_widget_show_all(host->window);
    gtk_window_present(window);
    gWindows.push_back(host);
    return host;
}

bool ViewsStartWithEmptyHttpCache() {
    return true;
}

WebView* CreateWebView(HostWindow* window, std::int32_t x, std::int32_t y, std::int32_t width,
                       std::int32_t height, const std::u16string& address,
                       const std::string& trustedCertificateFile,
                       const WebViewBehaviour& behaviour) {
    if (window == nullptr)
        return nullptr;
    const std::string uri = Utf16ToUtf8(address);
    WebKitWebContext* context = NewContext(behaviour);
    if (!trustedCertificateFile.empty()) {
        GTlsCertificate* certificate =
            g_tls_certificate_new_from_file(trustedCertificateFile.c_str(), nullptr);
        const std::string host = HostOf(uri);
        if (certificate != nullptr && !host.empty())
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
        if (certificate != nullptr)
            g_object_unref(certificate);
    }
    GtkWidget* widget = webkit_web_view_new_with_context(context);
    if (widget == nullptr) {
        g_object_unref(context);
        return nullptr;
    }

    auto* view = new WebView;
    view->host = window;
    view->view = widget;
    view->rect = {x, y, width, height};
    view->behaviour = behaviour;
    for (const std::string& origin : behaviour.ownOrigins)
        view->ownOrigins.push_back(OriginOf(origin));
    WebKitWebView* webView = WEBKIT_WEB_VIEW(widget);
    g_signal_connect(widget, "load-changed", G_CALLBACK(OnLoadChanged), view);
    // The view is a child of the window and holds the context: all go together, with
    // these connections, before the view's record is freed.
    g_signal_connect(window->window, "key-press-event", G_CALLBACK(OnKeyPress), view);
    if (!view->ownOrigins.empty()) {
        g_signal_connect(widget, "decide-policy", G_CALLBACK(OnDecidePolicy), view);
        g_signal_connect(widget, "create", G_CALLBACK(OnCreate), view);
    }
    if (behaviour.followPageTitle)
        g_signal_connect(widget, "notify::title", G_CALLBACK(OnTitleChanged), view);
    if (behaviour.downloads)
        g_signal_connect_object(context, "download-started", G_CALLBACK(OnDownloadStarted), widget,
                                static_cast<GConnectFlags>(0));
    if (behaviour.developerTools)
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(webView), TRUE);
    g_object_unref(context);  // the view holds its own reference
    gtk_fixed_put(GTK_FIXED(window->fixed), widget, x, y);
    gtk_widget_show(widget);
    gViews.push_back(view);
    ApplyViewRect(view);
    AttachPageChannel(webView);
    FirstLoad(webView, uri);
    return view;
}

void SetLoadFinishedHandler(WebView* view, LoadFinishedHandler handler) {
    if (view != nullptr)
        view->onLoadFinished = handler;
}

bool GetHostWindowPlacement(const HostWindow* window, HostWindowPlacement* placement) {
    if (window == nullptr)
        return false;
    GtkWindow* gtkWindow = GTK_WINDOW(window->window);
    if (MaximisedOrFullScreen(window->window)) {
        *placement = window->normal;
        placement->maximized = gtk_window_is_maximized(gtkWindow) != FALSE;
        return true;
    }
    *placement = HostWindowPlacement{};
    gtk_window_get_position(gtkWindow, &placement->x, &placement->y);
    gtk_window_get_size(gtkWindow, &placement->width, &placement->height);
    return true;
}

void MaximizeHostWindow(HostWindow* window) {
    if (window != nullptr)
        gtk_window_maximize(GTK_WINDOW(window->window));
}

void BindSizeChanged(SizeChangedHandler handler) {
    gSizeChanged = handler;
}

void PresentHostWindow(HostWindow* window) {
    if (window != nullptr)
        gtk_window_present(GTK_WINDOW(window->window));
}

void GetClientSize(const HostWindow* window, std::int32_t* width, std::int32_t* height) {
    gint w = 0;
    gint h = 0;
    if (window != nullptr)
        gtk_window_get_size(GTK_WINDOW(window->window), &w, &h);
    *width = w;
    *height = h;
}

void MoveResizeView(WebView* view, std::int32_t x, std::int32_t y, std::int32_t width,
                    std::int32_t height) {
    if (view == nullptr)
        return;
    view->rect = {x, y, width, height};
    gtk_fixed_move(GTK_FIXED(view->host->fixed), view->view, x, y);
    ApplyViewRect(view);
}

bool WaitWindowEvent(std::int32_t timeoutMs, WindowEvent* event) {
    bool timedOut = false;
    const guint timer =
        g_timeout_add(static_cast<guint>(timeoutMs > 0 ? timeoutMs : 0), WakeUp, &timedOut);
    while (gEvents.empty() && !timedOut) g_main_context_iteration(nullptr, TRUE);
    if (!timedOut)
        g_source_remove(timer);
    if (gEvents.empty())
        return false;
    *event = gEvents.front();
    gEvents.pop_front();
    return true;
}

void RunOffMainThread(void (*work)(void*), void* argument) {
    if (!gInitialised) {
        work(argument);
        return;
    }
    std::atomic<bool> done{false};
    std::thread helper([&] {
        work(argument);
        done.store(true);
        g_main_context_wakeup(nullptr);
    });
    while (!done.load()) g_main_context_iteration(nullptr, TRUE);
    helper.join();
}

void SetPageChannel(PageChannel channel) {
    gChannel = std::move(channel);
}

std::string PageChannelPostExpression() {
    return R"js((function (message) {
  return new Promise(function (resolve) {
    var id = String(Math.random()).slice(2) + String(Date.now());
    function done(event) {
      var reply = JSON.parse(event.detail);
      if (reply.id !== id) return;
      document.removeEventListener("fernhollow-reply", done);
      resolve(reply.text);
    }
    document.addEventListener("fernhollow-reply", done);
    document.dispatchEvent(new CustomEvent("fernhollow-call",
        {detail: JSON.stringify({id: id, message: message})}));
  });
})(message))js";
}

void ReplyToPage(PageReply* reply, const std::string& text) {
    // Idle sources of one priority run in the order they were added.
    g_idle_add_full(G_PRIORITY_DEFAULT, AnswerOnMainThread, new PageReplyText{reply, text},
                    nullptr);
}

void RunInPage(WebView* view, const std::string& script) {
    if (view != nullptr)
        g_idle_add_full(G_PRIORITY_DEFAULT, RunOnMainThread, new PageScript{view, script}, nullptr);
}

void ReleaseWindowSystem() {
    SetMessageBoxBackend(nullptr);
    gSizeChanged = nullptr;
    // Windows first: their views go with them, and no signal can reach a freed record.
    for (HostWindow* host : gWindows) gtk_widget_destroy(host->window);
    for (WebView* view : gViews) delete view;
    gViews.clear();
    for (HostWindow* host : gWindows) {
        if (host->settling != 0)
            g_source_remove(host->settling);
        delete host;
    }
    gWindows.clear();
    gEvents.clear();
    if (gInitialised) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
}

}  // namespace fernhollow
