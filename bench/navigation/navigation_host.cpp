// Bench-only host: page navigations in the program's web view, timed by the page's own
// navigation timing and by the view's load events. Two views, each made as the platform
// layer makes a program's view: one as the demo's (nothing kept), one as a program of
// one's own (storage and cache in a data folder). Each view navigates to the pages of a
// server and to the same pages from file://, in interleaved rounds.
//   navigation_host ROUNDS DEMO_BASE OWN_BASE FILE_BASE DATA_FOLDER
// BASE: an address ending in '/' under which index.html, generic.html and elements.html are.
// Each visit of a round:
//   land on elements.html; clear the view's memory and disk cache;
//   index.html   "first": every sub-resource fetched anew
//   generic.html (not timed)
//   index.html   "revisit": every sub-resource loaded before, as the cache policy allows
// Output, one line per timed navigation:
//   visit <round> <view> <source> <kind> <page ms> <load ms> <images> <style> <resources>
// page ms: the page's loadEventEnd; load ms: from the view's load call to its
// load-finished; images: how many of the page's images loaded; style: a hash of every
// element's computed style (both the same on every source, or a source served something
// else).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host_window.h"

namespace fernhollow {
namespace {

struct Load {
    bool finished = false;
    bool failed = false;
    gint64 finishedAt = 0;
};

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* load = static_cast<Load*>(data);
    if (event == WEBKIT_LOAD_FINISHED) {
        load->finished = true;
        load->finishedAt = g_get_monotonic_time();
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    std::fprintf(stderr, "load failed: %s: %s\n", uri, error != nullptr ? error->message : "");
    static_cast<Load*>(data)->failed = true;
    return FALSE;
}

// Runs the main context until done is set, or for at most seconds; false on the timeout.
bool PumpUntil(const bool& done, double seconds) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (!done) {
        if (g_get_monotonic_time() > end)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!done)
            g_usleep(200);
    }
    return true;
}

struct View {
    std::string name;
    WebKitWebView* web = nullptr;
    Load load;
};

// The web view the platform layer put into the window titled title.
WebKitWebView* FindWebView(const std::string& title) {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* found = nullptr;
    for (GList* w = windows; w != nullptr && found == nullptr; w = w->next) {
        const gchar* t = gtk_window_get_title(GTK_WINDOW(w->data));
        if (t == nullptr || title != t)
            continue;
        GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(w->data));
        if (fixed == nullptr || !GTK_IS_CONTAINER(fixed))
            continue;
        GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
        for (GList* c = children; c != nullptr; c = c->next) {
            if (WEBKIT_IS_WEB_VIEW(c->data))
                found = WEBKIT_WEB_VIEW(c->data);
        }
        g_list_free(children);
    }
    g_list_free(windows);
    return found;
}

// Loads address and waits for load-finished; the microseconds it took, or -1.
double LoadAndWait(View& view, const std::string& address) {
    view.load = Load{};
    const gint64 start = g_get_monotonic_time();
    webkit_web_view_load_uri(view.web, address.c_str());
    if (!PumpUntil(view.load.finished, 30) || view.load.failed) {
        std::fprintf(stderr, "%s: %s did not load\n", view.name.c_str(), address.c_str());
        return -1;
    }
    return static_cast<double>(view.load.finishedAt - start);
}

struct Script {
    bool done = false;
    std::string text;
};

void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
    auto* script = static_cast<Script*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value != nullptr) {
        gchar* text = jsc_value_to_string(value);
        script->text = text;
        g_free(text);
        g_object_unref(value);
    } else {
        std::fprintf(stderr, "script failed: %s\n", error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
    script->done = true;
}

std::string Evaluate(View& view, const char* code) {
    Script script;
    webkit_web_view_evaluate_javascript(view.web, code, -1, nullptr, nullptr, nullptr, OnScriptDone,
                                        &script);
    PumpUntil(script.done, 10);
    return script.text;
}

// The page's navigation figures once its load event has ended: "page images style
// resources", or "" while it has not.
constexpr const char kTiming[] = R"js((() => {
  const n = performance.getEntriesByType('navigation')[0];
  if (!n || n.loadEventEnd === 0) return '';
  const images = [...document.images].filter(i => i.complete && i.naturalWidth > 0).length;
  // The style sheets' effect (file:// pages may not read their rules): a hash of the
  // computed style of every element.
  let style = 0;
  for (const e of document.querySelectorAll('*')) {
    const c = getComputedStyle(e);
    for (const ch of c.fontFamily + c.fontSize + c.color + c.backgroundColor + c.display)
      style = (style * 31 + ch.charCodeAt(0)) >>> 0;
  }
  return (n.loadEventEnd - n.startTime).toFixed(3) + ' ' + images + ' ' + style + ' ' +
         performance.getEntriesByType('resource').length;
})())js";

std::string PageTiming(View& view) {
    for (int i = 0; i < 2000; ++i) {
        const std::string text = Evaluate(view, kTiming);
        if (!text.empty())
            return text;
        g_usleep(1000);
    }
    return "";
}

void ClearCache(View& view) {
    bool done = false;
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view.web);
    webkit_website_data_manager_clear(
        manager,
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                            WEBKIT_WEBSITE_DATA_DISK_CACHE),
        0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                     nullptr);
            *static_cast<bool*>(data) = true;
        },
        &done);
    PumpUntil(done, 10);
}

bool Visit(int round, View& view, const std::string& source, const std::string& base) {
    if (LoadAndWait(view, base + "elements.html") < 0)
        return false;
    ClearCache(view);
    struct Step {
        const char* page;
        const char* kind;  // nullptr: not timed
    };
    for (const Step step : {Step{"index.html", "first"}, Step{"generic.html", nullptr},
                            Step{"index.html", "revisit"}}) {
        const double loadUs = LoadAndWait(view, base + step.page);
        if (loadUs < 0)
            return false;
        if (step.kind == nullptr)
            continue;
        const std::string page = PageTiming(view);
        if (page.empty()) {
            std::fprintf(stderr, "%s: no navigation timing for %s\n", view.name.c_str(), step.page);
            return false;
        }
        const std::size_t blank = page.find(' ');
        std::printf("visit %d %s %s %s %s %.3f %s\n", round, view.name.c_str(), source.c_str(),
                    step.kind, page.substr(0, blank).c_str(), loadUs / 1000.0,
                    page.substr(blank + 1).c_str());
        std::fflush(stdout);
    }
    return true;
}

View MakeView(const std::string& name, const WebViewBehaviour& behaviour) {
    const std::string title = "navigation bench " + name;
    HostWindow* window = OpenHostWindow(std::u16string(title.begin(), title.end()), 0, 0, 1024, 600,
                                        WindowFrame{true, true, false});
    CreateWebView(window, 0, 0, 1024, 600, u"about:blank", "", behaviour);
    View view;
    view.name = name;
    view.web = FindWebView(title);
    return view;
}

}  // namespace
}  // namespace fernhollow

int main(int argc, char** argv) {
    using namespace fernhollow;
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: navigation_host ROUNDS DEMO_BASE OWN_BASE FILE_BASE DATA_FOLDER\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    if (!InitWindowSystem()) {
        std::fprintf(stderr, "navigation_host: no display\n");
        return 1;
    }
    WebViewBehaviour demoBehaviour;  // the demo's view keeps nothing (EPHEMERAL)
    WebViewBehaviour ownBehaviour;
    ownBehaviour.ephemeral = false;
    ownBehaviour.dataFolder = argv[5];
    // The views live at fixed addresses: their load records are signal data.
    static View views[2] = {MakeView("demo", demoBehaviour), MakeView("own", ownBehaviour)};
    const std::string bases[2] = {argv[2], argv[3]};
    const std::string fileBase = argv[4];
    for (View& view : views) {
        if (view.web == nullptr) {
            std::fprintf(stderr, "navigation_host: no web view\n");
            return 1;
        }
        g_signal_connect(view.web, "load-changed", G_CALLBACK(OnLoadChanged), &view.load);
        g_signal_connect(view.web, "load-failed", G_CALLBACK(OnLoadFailed), &view.load);
        // The view's first address, about:blank, is loaded before anything is timed.
        const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (webkit_web_view_is_loading(view.web) && g_get_monotonic_time() < end)
            g_main_context_iteration(nullptr, FALSE);
    }
    // Rounds alternate which view goes first and, within a view, whether the server or
    // file:// does (ABBA), so neither always follows the other.
    for (int round = 0; round <= rounds; ++round) {
        for (int v = 0; v < 2; ++v) {
            const int which = (round % 2 == 0) ? v : 1 - v;
            View& view = views[which];
            const bool serverFirst = ((round / 2) + which) % 2 == 0;
            for (int s = 0; s < 2; ++s) {
                const bool server = (s == 0) == serverFirst;
                // Round 0 warms both paths and is not reported.
                if (!Visit(round == 0 ? -1 : round, view, server ? "server" : "file",
                           server ? bases[which] : fileBase))
                    return 1;
            }
        }
    }
    ReleaseWindowSystem();
    return 0;
}
