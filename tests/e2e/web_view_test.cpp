// The web view's behaviours on a real X server with a real WebKit view, against pages of a
// small CivetWeb on a loopback port the system chooses: the title following the page,
// links and new windows to other origins handed to the system's handler (a stand-in
// registered for the test records them) while the view stays, downloads saved where the
// test says and through the file chooser, storage kept across two runs and the HTTP cache
// dropped between them, the zoom keys, and the window's placement for restoring it.
#include <civetweb.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/host_window.h"
#include "platform/text.h"
#include "server/dispatcher.h"
#include "server/server.h"
#include "tests/e2e/e2e_support.h"
#include "tests/server/test_support.h"

namespace fernhollow::e2e {
namespace {

XServer* gX = nullptr;
test::TempDir* gHome = nullptr;  // XDG folders: the stand-in URI handler, user-dirs.dirs

fs::path UriRecord() {
    return *gHome / "opened-uris";
}
fs::path DownloadFolder() {
    return *gHome / "Downloads";
}

void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A stand-in for the user's browser: the default handler of http and https (and so what
// gtk_show_uri_on_window launches) appends each URI it is given to UriRecord().
void RegisterUriRecorder() {
    const fs::path script = *gHome / "record-uri.sh";
    WriteText(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + Quote(UriRecord().string()) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    WriteText(*gHome / "data/applications/fh-uri-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=URI recorder\nNoDisplay=true\nExec=" +
                  script.string() +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    WriteText(*gHome / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=fh-uri-recorder.desktop\n"
              "x-scheme-handler/https=fh-uri-recorder.desktop\n");
    WriteText(*gHome / "config/user-dirs.dirs",
              "XDG_DOWNLOAD_DIR=\"" + DownloadFolder().string() + "\"\n");
    fs::create_directories(DownloadFolder());
}

class WebViewEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        gX = new XServer;
        ASSERT_TRUE(gX->ok());
        gHome = new test::TempDir("fh-webview-");
        RegisterUriRecorder();
        // Before GTK and GIO read them, once for the process.
        setenv("DISPLAY", gX->display().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("XDG_DATA_HOME", (*gHome / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (*gHome / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (*gHome / "cache").c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);  // the file chooser keeps its settings
        unsetenv("FERNHOLLOW_DOWNLOAD_FOLDER");
        ASSERT_TRUE(InitWindowSystem());
    }
    void TearDown() override {
        ReleaseWindowSystem();
        delete gHome;
        delete gX;
    }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WebViewEnvironment);

// ---- the site ------------------------------------------------------------------------

struct Page {
    std::string type;
    std::string body;
    std::string extraHead;  // further header lines, each ending in \r\n
};

// A CivetWeb on 127.0.0.1 and a port of the system's choice, serving pages by path
// ({port} in a body becomes the port) and recording the Host and path of every request.
class Site {
  public:
    explicit Site(std::map<std::string, Page> pages) : pages_(std::move(pages)) {
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4", nullptr};
        context_ = mg_start(nullptr, nullptr, options);
        if (context_ == nullptr)
            return;
        mg_set_request_handler(context_, "/", Handle, this);
        mg_server_port ports[1];
        if (mg_get_server_ports(context_, 1, ports) == 1)
            port_ = ports[0].port;
    }
    ~Site() {
        if (context_ != nullptr)
            mg_stop(context_);
    }
    bool ok() const { return port_ > 0; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The same server under another origin.
    std::string otherOrigin() const { return "http://localhost:" + std::to_string(port_); }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    static int Handle(mg_connection* connection, void* data) {
        auto* site = static_cast<Site*>(data);
        const mg_request_info* info = mg_get_request_info(connection);
        const char* host = mg_get_header(connection, "Host");
        const std::string path = info->local_uri != nullptr ? info->local_uri : "";
        {
            std::lock_guard<std::mutex> lock(site->mutex_);
            site->requests_.push_back(std::string(host != nullptr ? host : "") + path);
        }
        const auto page = site->pages_.find(path);
        if (page == site->pages_.end()) {
            mg_printf(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
            return 404;
        }
        std::string body = page->second.body;
        for (std::size_t at; (at = body.find("{port}")) != std::string::npos;)
            body.replace(at, 6, std::to_string(site->port_));
        mg_printf(connection,
                  "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\n%s"
                  "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                  page->second.type.c_str(), body.size(), page->second.extraHead.c_str());
        mg_write(connection, body.data(), body.size());
        return 200;
    }

    std::map<std::string, Page> pages_;
    mg_context* context_ = nullptr;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

Page Html(const std::string& body) {
    return {"text/html; charset=utf-8", body, ""};
}

// Blocks of 100 px, one under the other from the top, to be clicked at (100, 50 + 100 i).
const char kBlocks[] =
    "<style>body{margin:0} a,button{display:block;height:100px;width:100%;"
    "margin:0;border:0;padding:0}</style>";

// ---- driving the window ----------------------------------------------------------------

std::vector<std::string> gLoaded;  // addresses of finished loads, in order

void RecordLoad(const std::string& address) {
    gLoaded.push_back(address);
}

std::vector<WindowEventType> gEventsSeen;  // what the waits returned, in order

// Pumps the main context until condition holds; false after 30 s.
bool PumpFor(const std::function<bool()>& condition,
             std::chrono::seconds limit = std::chrono::seconds(30)) {
    return WaitUntil(
        [&] {
            WindowEvent event;
            if (WaitWindowEvent(30, &event))
                gEventsSeen.push_back(event.type);
            return condition();
        },
        limit);
}

bool Loaded(const std::string& address) {
    return std::find(gLoaded.begin(), gLoaded.end(), address) != gLoaded.end();
}

// The X window titled title, searched for while the main thread keeps the window going.
std::string FindPumping(const std::string& title) {
    std::string id;
    std::atomic<bool> searched{false};
    std::thread finder([&] {
        id = FindWindow(*gX, title);
        searched = true;
    });
    PumpFor([&] { return searched.load(); });
    finder.join();
    return id;
}

std::string WindowName(const std::string& id) {
    std::string name = RunCommand(gX->env() + "xdotool getwindowname " + id + " 2>/dev/null").out;
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// Runs an xdotool command line against the window while the main thread keeps going.
void Xdotool(const std::string& arguments) {
    std::atomic<bool> done{false};
    std::thread runner([&] {
        RunCommand(gX->env() + "xdotool " + arguments);
        done = true;
    });
    PumpFor([&] { return done.load(); });
    runner.join();
}

void ClickBlock(const std::string& id, int block) {
    Xdotool("mousemove --window " + id + " 100 " + std::to_string(50 + 100 * block) + " click 1");
}

void PressKeys(const std::string& id, const std::string& keys) {
    Xdotool("windowfocus --sync " + id + " key --clearmodifiers " + keys);
}

std::vector<std::string> RecordedUris() {
    std::vector<std::string> uris;
    std::istringstream lines(ReadFile(UriRecord()));
    for (std::string line; std::getline(lines, line);) uris.push_back(line);
    return uris;
}

// A window of its own with one view filling it; everything goes at the end of the test.
struct Shown {
    HostWindow* window = nullptr;
    WebView* view = nullptr;
    std::string id;  // the X window, found by its first title
};

Shown Show(const std::string& title, const std::string& address, const WebViewBehaviour& behaviour,
           std::int32_t width = 640, std::int32_t height = 480) {
    Shown shown;
    shown.window = OpenHostWindow(Utf8ToUtf16(title), 0, 0, width, height, WindowFrame{});
    if (shown.window == nullptr)
        return shown;
    shown.id = FindPumping(title);
    gLoaded.clear();
    shown.view = CreateWebView(shown.window, 0, 0, width, height, Utf8ToUtf16(address),
                               std::string(), behaviour);
    if (shown.view != nullptr)
        SetLoadFinishedHandler(shown.view, RecordLoad);
    return shown;
}

class WebViewTest : public ::testing::Test {
  protected:
    // Each test's windows go with it; the window system stays for the next test.
    void TearDown() override {
        ReleaseWindowSystem();
        ASSERT_TRUE(InitWindowSystem());
        std::filesystem::remove(UriRecord());
        unsetenv("FERNHOLLOW_DOWNLOAD_FOLDER");
    }
};

// ---- the title ---------------------------------------------------------------------------

TEST_F(WebViewTest, TheWindowsTitleFollowsDocumentTitleOnlyWhenAskedTo) {
    const std::string title =
        "Notes \xe2\x80\x94 \xc3\xbc"
        "ber";
    // Each page tells the server once its script has run (and set its title).
    Site site({{"/titled.html", Html("<title>Before</title><script>addEventListener('load', () => {"
                                     "document.title = '" +
                                     title + "'; fetch('/ran');})</script>")},
               {"/untitled.html", Html("<script>fetch('/ran')</script><p>no title")},
               {"/ran", {"text/plain", "", ""}}});
    ASSERT_TRUE(site.ok());
    struct Case {
        const char* page;
        bool follow;
        std::string expected;
    };
    const Case cases[] = {
        {"/titled.html", true, title},
        // A page without a title of its own leaves the window's.
        {"/untitled.html", true, "own title"},
        {"/titled.html", false, "own title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + (c.follow ? " following" : " not following"));
        WebViewBehaviour behaviour;
        behaviour.followPageTitle = c.follow;
        const std::size_t before = site.requests().size();
        const Shown shown = Show("own title", site.origin() + c.page, behaviour);
        ASSERT_FALSE(shown.id.empty());
        ASSERT_TRUE(PumpFor([&] {
            const std::vector<std::string> requests = site.requests();
            return requests.size() > before && requests.back().ends_with("/ran");
        }));
        EXPECT_TRUE(PumpFor([&] { return WindowName(shown.id) == c.expected; }))
            << WindowName(shown.id);
        ReleaseWindowSystem();
        ASSERT_TRUE(InitWindowSystem());
    }
}

// ---- media from the pack -----------------------------------------------------------------

// The program's handler, recording each answer's status and the request's Range header.
struct Answers {
    ServerConfig* config = nullptr;
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> seen;
    std::vector<std::string> asked;  // each request as it comes: its path and range
};

int RecordingHandler(mg_connection* connection, void* data) {
    auto* answers = static_cast<Answers*>(data);
    const char* range = mg_get_header(connection, "Range");
    const std::string asked = range != nullptr ? range : "";
    {
        const mg_request_info* info = mg_get_request_info(connection);
        std::lock_guard<std::mutex> lock(answers->mutex);
        answers->asked.push_back(std::string(info->local_uri_raw) + " " + asked);
    }
    const int status = DispatchRequest(connection, answers->config);
    std::lock_guard<std::mutex> lock(answers->mutex);
    answers->seen.emplace_back(status, asked);
    return status;
}

TEST_F(WebViewTest, AVideoOfThePackPlaysAndSeeksThroughRanges) {
    if (RunCommand("command -v gst-launch-1.0 >/dev/null").status != 0)
        GTEST_SKIP() << "gst-launch-1.0 is missing (scripts/setup.sh installs gstreamer1.0-tools)";
    const test::TempDir dir("fh-video-");
    const fs::path clip = dir.path() / "clip.webm";
    // 30 s of VP8 in WebM, about 36 MB (noise at a high rate): too large for the engine to
    // take whole before it seeks, so it asks for the rest in ranges. Small frames and a
    // key frame every half second keep decoding and seeking cheap: at 640x480 with the
    // encoder's default key frames, the engine's seek stalled on two cores.
    ASSERT_EQ(RunCommand("gst-launch-1.0 -q videotestsrc pattern=snow num-buffers=900 ! "
                         "video/x-raw,width=320,height=240,framerate=30/1 ! vp8enc deadline=1 "
                         "target-bitrate=40000000 cpu-used=16 keyframe-max-dist=15 ! webmmux ! "
                         "filesink location=" +
                         Quote(clip.string()))
                  .status,
              0);
    // Plays, seeks to 25 s once it is under way, and says so when it plays on from there.
    const std::string page =
        "<title>loading</title><video muted preload=auto src='/clip.webm'></video><script>"
        "const v = document.querySelector('video'); const say = t => { document.title = t; };"
        "let seeking = false;"
        "v.addEventListener('error', () => say('video error ' + (v.error ? v.error.code : '')));"
        "v.addEventListener('seeked', () => say('seeked to ' + v.currentTime.toFixed(1)));"
        "v.addEventListener('timeupdate', () => {"
        "  if (!seeking && v.currentTime > 0.3) { seeking = true; v.currentTime = 25; }"
        "  else if (seeking && v.currentTime >= 25.1) say('seeked and played'); });"
        "v.play().catch(e => say('play refused ' + e.name));</script>";
    const std::vector<std::uint8_t> pack =
        test::BuildPack({{"video.html", page}, {"clip.webm", ReadFile(clip)}});
    ServerConfig config = test::OwnProgramConfig(pack.data(), pack.size());
    config.options.enable_keep_alive = u"yes";
    config.options.keep_alive_timeout_ms = u"5000";
    config.options.tcp_nodelay = u"1";
    ASSERT_NE(StartServer(config), nullptr);
    Answers answers;
    answers.config = &config;
    mg_set_request_handler(config.serverContext, "/", RecordingHandler, &answers);

    WebViewBehaviour behaviour;
    behaviour.followPageTitle = true;
    const std::string origin =
        "http://127.0.0.1:" + std::to_string(test::ServerPort(config.serverContext));
    const Shown shown = Show("video", origin + "/video.html", behaviour);
    ASSERT_FALSE(shown.id.empty());
    // Decoding 36 MB of noise takes its time on two loaded cores: the wait ends at the
    // outcome, within a bound far above it.
    PumpFor(
        [&] {
            const std::string name = WindowName(shown.id);
            return name == "seeked and played" || name.starts_with("video error") ||
                   name.starts_with("play refused");
        },
        std::chrono::seconds(150));
    EXPECT_EQ(WindowName(shown.id), "seeked and played") << [&] {
        std::lock_guard<std::mutex> lock(answers.mutex);
        std::string text = "asked:";
        for (const std::string& request : answers.asked) text += " [" + request + "]";
        for (const auto& [status, range] : answers.seen)
            text += " " + std::to_string(status) + " " + range + ";";
        return text;
    }();
    ReleaseWindowSystem();
    ASSERT_TRUE(InitWindowSystem());
    StopServer(config);
    // The engine asked for the video in ranges and got them. (It also drops answers it has
    // read enough of: those writes fail, and the handler says 500 for them.)
    std::lock_guard<std::mutex> lock(answers.mutex);
    std::string list;
    for (const auto& [status, range] : answers.seen)
        list += std::to_string(status) + " " + range + "; ";
    EXPECT_TRUE(std::any_of(answers.seen.begin(), answers.seen.end(), [](const auto& answer) {
        return answer.first == 206 && answer.second.starts_with("bytes=");
    })) << list;
}

// ---- other origins -----------------------------------------------------------------------

TEST_F(WebViewTest, OtherOriginsAndNewWindowsGoToTheSystemsHandlerWhileTheViewStays) {
    Site site({{"/links.html",
                Html(std::string(kBlocks) +
                     "<title>links</title>"
                     "<a href='https://example.org/away?q=1'>away</a>"
                     "<a href='/next.html' target='_blank'>blank</a>"
                     "<button onclick=\"window.open('https://example.com/popup')\">open</button>"
                     "<a href='mailto:someone@example.org'>mail</a>"
                     "<a href='/next.html'>next</a>"
                     // A frame of another origin loads in place.
                     "<iframe src='http://localhost:{port}/frame.html'></iframe>")},
               {"/next.html", Html("<title>next</title>")},
               {"/frame.html", Html("frame")}});
    ASSERT_TRUE(site.ok());
    WebViewBehaviour behaviour;
    behaviour.ownOrigins = {site.origin()};
    const Shown shown = Show("links window", site.origin() + "/links.html", behaviour);
    ASSERT_NE(shown.view, nullptr);
    ASSERT_TRUE(PumpFor([&] { return Loaded(site.origin() + "/links.html"); }));
    ASSERT_TRUE(PumpFor([&] {
        for (const std::string& r : site.requests())
            if (r == "localhost:" + site.origin().substr(17) + "/frame.html")
                return true;
        return false;
    })) << "the frame of another origin was not loaded";

    struct Click {
        int block;
        std::string uri;  // what the handler is given
    };
    const Click clicks[] = {
        {0, "https://example.org/away?q=1"},
        {1, site.origin() + "/next.html"},  // target="_blank", even to the own origin
        {2, "https://example.com/popup"},
    };
    std::vector<std::string> expected;
    for (const Click& click : clicks) {
        SCOPED_TRACE(click.uri);
        ClickBlock(shown.id, click.block);
        expected.push_back(click.uri);
        EXPECT_TRUE(PumpFor([&] { return RecordedUris() == expected; }))
            << "recorded: " << ReadFile(UriRecord());
    }
    // mailto: is no origin of the site either; it goes to its own handler (none here), and
    // the view stays all the same. Then a link of the site's own opens in the view: the
    // only page it loaded since is that one, so it never left.
    ClickBlock(shown.id, 3);
    ClickBlock(shown.id, 4);
    ASSERT_TRUE(PumpFor([&] { return Loaded(site.origin() + "/next.html"); }));
    EXPECT_EQ(gLoaded, (std::vector<std::string>{site.origin() + "/links.html",
                                                 site.origin() + "/next.html"}));
    EXPECT_EQ(RecordedUris(), expected);
}

TEST_F(WebViewTest, AScriptsNavigationToAnotherOriginIsStoppedAtItsAnswer) {
    // No user's action: the view lets the request go and stops it at the main frame's
    // answer, which it hands to the handler instead of showing.
    Site site({{"/start.html",
                Html("<script>addEventListener('load', () => "
                     "location.href = 'http://localhost:{port}/elsewhere.html')</script>")},
               {"/elsewhere.html", Html("<title>elsewhere</title>")}});
    ASSERT_TRUE(site.ok());
    struct Case {
        bool ownOrigins;
        bool opensOutside;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.ownOrigins ? "own origins" : "no own origins");
        WebViewBehaviour behaviour;
        behaviour.followPageTitle = true;
        if (c.ownOrigins)
            behaviour.ownOrigins = {site.origin()};
        const Shown shown = Show("script window", site.origin() + "/start.html", behaviour);
        ASSERT_NE(shown.view, nullptr);
        const std::string elsewhere = site.otherOrigin() + "/elsewhere.html";
        if (c.opensOutside) {
            EXPECT_TRUE(PumpFor([&] { return RecordedUris() == std::vector{elsewhere}; }))
                << ReadFile(UriRecord());
            EXPECT_FALSE(Loaded(elsewhere));
            EXPECT_NE(WindowName(shown.id), "elsewhere");
        } else {
            // Without own origins the view goes wherever the page sends it, as it always did.
            EXPECT_TRUE(PumpFor([&] { return Loaded(elsewhere); }));
            // The title follows once the page's title has come, which may be after the load.
            EXPECT_TRUE(PumpFor([&] { return WindowName(shown.id) == "elsewhere"; }))
                << WindowName(shown.id);
            EXPECT_TRUE(RecordedUris().empty());
        }
        ReleaseWindowSystem();
        ASSERT_TRUE(InitWindowSystem());
        std::filesystem::remove(UriRecord());
    }
}

// ---- downloads ---------------------------------------------------------------------------

TEST_F(WebViewTest, DownloadsAreSavedInTheNamedFolderUnderTheirSuggestedNames) {
    Site site({{"/downloads.html",
                Html(std::string(kBlocks) + "<a href='/data.bin' download='report.txt'>a</a>"
                                            "<a href='/export'>b</a>")},
               {"/data.bin", {"application/octet-stream", "report body\n", ""}},
               {"/export",
                {"text/csv", "a,b\n1,2\n",
                 "Content-Disposition: attachment; filename=\"notes.csv\"\r\n"}}});
    ASSERT_TRUE(site.ok());
    test::TempDir folder("fh-downloads-");
    setenv("FERNHOLLOW_DOWNLOAD_FOLDER", folder.path().c_str(), 1);
    WebViewBehaviour behaviour;
    behaviour.downloads = true;
    behaviour.ownOrigins = {site.origin()};
    const Shown shown = Show("downloads window", site.origin() + "/downloads.html", behaviour);
    ASSERT_TRUE(PumpFor([&] { return Loaded(site.origin() + "/downloads.html"); }));
    struct Case {
        int block;
        const char* file;
        const char* content;
    };
    const Case cases[] = {{0, "report.txt", "report body\n"}, {1, "notes.csv", "a,b\n1,2\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ClickBlock(shown.id, c.block);
        EXPECT_TRUE(PumpFor([&] { return ReadFile(folder / c.file) == c.content; }));
    }
    // The view stays on its page (a download ends its load there).
    EXPECT_TRUE(RecordedUris().empty());
    for (const std::string& loaded : gLoaded) EXPECT_EQ(loaded, site.origin() + "/downloads.html");
}

TEST_F(WebViewTest, WithoutANamedFolderADownloadAsksWhereStartingInTheDownloadFolder) {
    Site site({{"/one.html", Html(std::string(kBlocks) + "<a href='/f.txt' download>a</a>")},
               {"/f.txt", {"text/plain", "chosen\n", ""}}});
    ASSERT_TRUE(site.ok());
    // Save takes the name offered in the folder offered; the program asked to end (SIGTERM)
    // meanwhile drops the download as Cancel would, and the request still arrives.
    for (const char* answer : {"Return", "SIGTERM"}) {
        SCOPED_TRACE(answer);
        const bool save = std::string(answer) == "Return";
        WebViewBehaviour behaviour;
        behaviour.downloads = true;
        const Shown shown = Show("chooser window", site.origin() + "/one.html", behaviour);
        ASSERT_TRUE(PumpFor([&] { return Loaded(site.origin() + "/one.html"); }));
        // The chooser is a window of its own on top of ours, run by the main thread until it
        // is answered: found and answered from another thread.
        std::string chooser;
        std::thread answerer([&] {
            WaitUntil([&] {
                const std::string ids =
                    RunCommand(gX->env() + "xdotool search --onlyvisible --name . 2>/dev/null").out;
                std::istringstream lines(ids);
                for (std::string id; std::getline(lines, id);) {
                    if (id != shown.id && !WindowName(id).empty())
                        chooser = id;
                }
                return !chooser.empty();
            });
            if (chooser.empty())
                return;
            if (save)
                RunCommand(gX->env() + "xdotool windowfocus --sync " + chooser + " key Return");
            else
                kill(getpid(), SIGTERM);
        });
        gEventsSeen.clear();
        ClickBlock(shown.id, 0);
        if (save) {
            EXPECT_TRUE(
                PumpFor([&] { return ReadFile(DownloadFolder() / "f.txt") == "chosen\n"; }));
        } else {
            EXPECT_TRUE(
                PumpFor([&] { return gEventsSeen == std::vector{WindowEventType::EndRequest}; }));
            EXPECT_TRUE(PumpFor([&] { return WindowName(chooser).empty(); })) << "still shown";
        }
        answerer.join();
        EXPECT_FALSE(chooser.empty()) << "no chooser came up";
        std::filesystem::remove(DownloadFolder() / "f.txt");
        ReleaseWindowSystem();
        ASSERT_TRUE(InitWindowSystem());
    }
    EXPECT_FALSE(fs::exists(DownloadFolder() / "f.txt"));
}

// ---- storage -----------------------------------------------------------------------------

TEST_F(WebViewTest, StorageOfOneRunIsThereInTheNextWithADataFolder) {
    // Reports what the last run left (localStorage, a cookie), then leaves its own.
    Site site(
        {{"/store.html", Html("<script>const seen = (localStorage.getItem('k') || 'none') + '-' +"
                              "(document.cookie.includes('c=kept') ? 'cookie' : 'nocookie');"
                              "localStorage.setItem('k', 'kept');"
                              "document.cookie = 'c=kept; Max-Age=3600; Path=/';"
                              "location.replace('/done.html?' + seen);</script>")},
         {"/done.html", Html("done")}});
    ASSERT_TRUE(site.ok());
    test::TempDir data("fh-storage-");
    auto run = [&](const fs::path& folder) {
        const CommandResult r =
            RunCommand(gX->env() + "timeout 60 " FERNHOLLOW_E2E_WEB_VIEW_RUN " " +
                       Quote(site.origin() + "/store.html") + " " + Quote(folder.string()));
        EXPECT_EQ(r.status, 0) << r.out;
        const std::size_t done = r.out.find("/done.html?");
        return done == std::string::npos
                   ? r.out
                   : r.out.substr(done + 11, r.out.find('\n', done) - done - 11);
    };
    EXPECT_EQ(run(data / "program"), "none-nocookie");
    EXPECT_EQ(run(data / "program"), "kept-cookie");
    // Another folder is another store.
    EXPECT_EQ(run(data / "other"), "none-nocookie");
    // Without a folder nothing is kept, anywhere.
    EXPECT_EQ(run(""), "none-nocookie");
    EXPECT_EQ(run(""), "none-nocookie");
}

// A program of one's own lets its script be cached for ten minutes; its next build, started
// on the same port with the same data folder, has another script under the same address,
// and the window runs the new one: each run starts with an empty HTTP cache.
TEST_F(WebViewTest, ARebuiltProgramsWindowShowsItsNewFilesAtTheNextStart) {
    test::TempDir data("fh-cache-");
    int port = 0;
    auto run = [&](const std::string& build) {
        const std::vector<std::uint8_t> pack = test::BuildPack(
            {{"index.html", "<!doctype html><script src=\"/app.js\"></script>"},
             // Later than at once, so the first run's cache has its entry written.
             {"app.js", "setTimeout(() => location.replace('/done.html?" + build + "'), 2000);\n"},
             {"done.html", "done"}});
        ServerConfig config = test::LoopbackConfig();
        if (port != 0)
            config.options.listening_ports = Utf8ToUtf16("127.0.0.1:" + std::to_string(port));
        config.packData = pack.data();
        config.packSize = static_cast<std::int32_t>(pack.size());
        config.program.fixedHead = false;
        config.program.answerMissingPaths = true;
        config.program.cacheMaxAgeSeconds = 600;
        if (StartServer(config) == nullptr)
            return std::string("no server");
        port = test::ServerPort(config.serverContext);
        const std::string origin = "http://127.0.0.1:" + std::to_string(port);
        const CommandResult r =
            RunCommand(gX->env() + "timeout 60 " FERNHOLLOW_E2E_WEB_VIEW_RUN " " +
                       Quote(origin + "/") + " " + Quote((data / "program").string()));
        StopServer(config);
        EXPECT_EQ(r.status, 0) << r.out;
        const std::size_t done = r.out.find("/done.html?");
        return done == std::string::npos
                   ? r.out
                   : r.out.substr(done + 11, r.out.find('\n', done) - done - 11);
    };
    EXPECT_EQ(run("first"), "first");
    EXPECT_EQ(run("second"), "second");
}

// ---- zoom --------------------------------------------------------------------------------

TEST_F(WebViewTest, TheZoomKeysStepThePageZoomAndCtrl0ResetsIt) {
    // The page shows its width in CSS pixels, which shrinks as the zoom grows.
    Site site(
        {{"/zoom.html", Html("<script>const show = () => document.title = 'width ' + innerWidth;"
                             "onresize = show; show();</script>")}});
    ASSERT_TRUE(site.ok());
    struct Case {
        const char* keys;
        double zoom;  // expected after the keys
    };
    const Case cases[] = {
        {"ctrl+plus", 1.1}, {"ctrl+equal", 1.25}, {"ctrl+minus", 1.1},
        {"ctrl+0", 1.0},    {"ctrl+minus", 0.9},  {"ctrl+KP_Add", 1.0},
    };
    WebViewBehaviour behaviour;
    behaviour.followPageTitle = true;
    behaviour.zoomKeys = true;
    const Shown shown = Show("zoom window", site.origin() + "/zoom.html", behaviour);
    ASSERT_TRUE(PumpFor([&] { return WindowName(shown.id) == "width 640"; }))
        << WindowName(shown.id);
    auto width = [&] {
        const std::string name = WindowName(shown.id);
        return name.starts_with("width ") ? std::stoi(name.substr(6)) : -1;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        PressKeys(shown.id, c.keys);
        const int expected = static_cast<int>(std::lround(640 / c.zoom));
        EXPECT_TRUE(PumpFor([&] { return std::abs(width() - expected) <= 1; }))
            << WindowName(shown.id) << ", expected about " << expected;
    }
}

TEST_F(WebViewTest, WithoutZoomKeysTheZoomStays) {
    Site site(
        {{"/zoom.html", Html("<script>const show = () => document.title = 'width ' + innerWidth;"
                             "onresize = show; show(); onkeyup = () => fetch('/key');</script>")},
         {"/key", {"text/plain", "", ""}}});
    ASSERT_TRUE(site.ok());
    WebViewBehaviour behaviour;
    behaviour.followPageTitle = true;
    const Shown shown = Show("zoom window", site.origin() + "/zoom.html", behaviour);
    ASSERT_TRUE(PumpFor([&] { return WindowName(shown.id) == "width 640"; }));
    // The key reaches the page (clicked first, so that it has the focus; it tells the
    // server) and changes nothing.
    ClickBlock(shown.id, 0);
    PressKeys(shown.id, "ctrl+plus");
    ASSERT_TRUE(PumpFor([&] {
        const std::vector<std::string> requests = site.requests();
        return !requests.empty() && requests.back().ends_with("/key");
    }));
    EXPECT_EQ(WindowName(shown.id), "width 640");
}

// ---- the inspector -----------------------------------------------------------------------

TEST_F(WebViewTest, F12AndCtrlShiftIOpenTheInspectorOnlyWithDeveloperTools) {
    // The page tells the server of every key it gets.
    Site site({{"/page.html", Html("<script>onkeyup = () => fetch('/key')</script>")},
               {"/key", {"text/plain", "", ""}}});
    ASSERT_TRUE(site.ok());
    auto inspectorShown = [] {
        return !RunCommand(gX->env() +
                           "xdotool search --onlyvisible --name '^Web Inspector' "
                           "2>/dev/null")
                    .out.empty();
    };
    for (const char* keys : {"F12", "ctrl+shift+i"}) {
        SCOPED_TRACE(keys);
        WebViewBehaviour behaviour;
        behaviour.developerTools = true;
        const Shown shown = Show("inspected", site.origin() + "/page.html", behaviour);
        ASSERT_TRUE(PumpFor([&] { return Loaded(site.origin() + "/page.html"); }));
        PressKeys(shown.id, keys);
        EXPECT_TRUE(PumpFor(inspectorShown));
        ReleaseWindowSystem();
        ASSERT_TRUE(InitWindowSystem());
        ASSERT_TRUE(PumpFor([&] { return !inspectorShown(); }));
    }
    // Without them the keys are the page's: once it has had F12, no inspector came up.
    const Shown shown = Show("not inspected", site.origin() + "/page.html", WebViewBehaviour{});
    ASSERT_TRUE(PumpFor([&] { return Loaded(site.origin() + "/page.html"); }));
    ClickBlock(shown.id, 0);
    PressKeys(shown.id, "F12");
    ASSERT_TRUE(PumpFor([&] {
        const std::vector<std::string> requests = site.requests();
        return !requests.empty() && requests.back().ends_with("/key");
    }));
    EXPECT_FALSE(inspectorShown());
}

// ---- placement ---------------------------------------------------------------------------

TEST_F(WebViewTest, APlacementReadBackOpensTheWindowWhereItWas) {
    HostWindow* window = OpenHostWindow(u"placed", 37, 53, 500, 300, WindowFrame{});
    ASSERT_NE(window, nullptr);
    const std::string id = FindPumping("placed");
    ASSERT_FALSE(id.empty());
    HostWindowPlacement placement;
    ASSERT_TRUE(GetHostWindowPlacement(window, &placement));
    EXPECT_EQ((std::vector{placement.x, placement.y, placement.width, placement.height}),
              (std::vector{37, 53, 500, 300}));
    EXPECT_FALSE(placement.maximized);

    // Moved and resized from outside, as the user does through the window manager.
    Xdotool("windowsize " + id + " 700 420 windowmove " + id + " 120 90");
    EXPECT_TRUE(PumpFor([&] {
        GetHostWindowPlacement(window, &placement);
        return std::vector{placement.x, placement.y, placement.width, placement.height} ==
               std::vector{120, 90, 700, 420};
    })) << placement.x
        << "," << placement.y << " " << placement.width << "x" << placement.height;

    HostWindow* again = OpenHostWindow(u"placed again", placement.x, placement.y, placement.width,
                                       placement.height, WindowFrame{});
    ASSERT_NE(again, nullptr);
    const std::string againId = FindPumping("placed again");
    ASSERT_FALSE(againId.empty());
    const Geometry geometry = WindowGeometry(*gX, againId);
    EXPECT_EQ((std::vector{geometry.x, geometry.y, geometry.width, geometry.height}),
              (std::vector{120, 90, 700, 420}));
    EXPECT_FALSE(GetHostWindowPlacement(nullptr, &placement));

    // Without a position the window manager places the window: the window does not claim
    // a position of its own in its size hints (which the one placed above does).
    HostWindow* anywhere =
        OpenHostWindow(u"placed anywhere", kAnyPosition, kAnyPosition, 400, 250, WindowFrame{});
    ASSERT_NE(anywhere, nullptr);
    const std::string anywhereId = FindPumping("placed anywhere");
    ASSERT_FALSE(anywhereId.empty());
    auto hints = [](const std::string& xWindow) {
        return RunCommand(gX->env() + "xprop -id " + xWindow + " WM_NORMAL_HINTS").out;
    };
    EXPECT_NE(hints(againId).find("specified location"), std::string::npos) << hints(againId);
    EXPECT_EQ(hints(anywhereId).find("specified location"), std::string::npos) << hints(anywhereId);
    EXPECT_EQ(WindowGeometry(*gX, anywhereId).width, 400);
}

TEST_F(WebViewTest, AMaximisedWindowReportsThePlacementItGoesBackTo) {
    // A display of its own with a window manager, which maximises windows (Xvfb alone
    // does not). The manager takes the first DISPLAY of its environment: this process's
    // own goes while it starts.
    const std::string display = gX->display();
    unsetenv("DISPLAY");
    XServer managed(true);
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(managed.ok());
    if (!managed.hasWindowManager())
        GTEST_SKIP() << "no window manager (openbox) here";
    const CommandResult r =
        RunCommand(managed.env() + "NO_AT_BRIDGE=1 timeout 60 " FERNHOLLOW_E2E_PLACEMENT_RUN
                                   " 520 340 2>/dev/null");
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream fields(r.out);
    int x = 0, y = 0, width = 0, height = 0, maximized = 0, clientWidth = 0, clientHeight = 0;
    ASSERT_TRUE(fields >> x >> y >> width >> height >> maximized >> clientWidth >> clientHeight)
        << r.out;
    EXPECT_EQ(maximized, 1);
    // The size the user gave it, not the one it was opened at nor the maximised one.
    EXPECT_EQ((std::vector{width, height}), (std::vector{520, 340})) << r.out;
    EXPECT_GE(x, 0) << r.out;
    EXPECT_GE(y, 0) << r.out;
    EXPECT_GT(clientWidth, 1000) << "not maximised: " << r.out;
    EXPECT_GT(clientHeight, 600) << "not maximised: " << r.out;
}

}  // namespace
}  // namespace fernhollow::e2e
