// The built programs, run as a user runs them: under a real X server (Xvfb), with real
// clients. They listen on their fixed ports 8080 and 443, so these tests run serially.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "platform/text.h"
#include "server/content_types.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/demo_data_expected.h"
#include "tests/support/http_client.h"

namespace fernhollow::e2e {
namespace {

// Starts the built programs as separate processes and checks them from outside, through X windows,
// HTTP and TLS clients, access logs, signals and exit codes. ProgramTest gives each test a
// temporary folder and waits until the fixed ports are free. A typical test then creates an
// XServer, prepares a run folder, launches the program into it, finds its window, makes its checks
// and closes it through CloseAndExpectCleanEnd. SiteTest moves the start into SetUp and the close
// into TearDown, so its tests begin with a serving program. The fixed ports are shared by the
// whole file: a program left running would block the next test's start.
const fs::path kPlain = FERNHOLLOW_E2E_PLAIN;
const fs::path kSecure = FERNHOLLOW_E2E_SECURE;
const fs::path kSite = FERNHOLLOW_E2E_SITE_DIR;
// The port list is appended to this, so the trailing space is part of the title: FindWindow
// compares whole names, here "... Kestrune 8080" or "... Kestrune 8080,443s".
const std::string kTitle = "Tambrel example of in memory embedded Kestrune ";

// The demo query handler's files (and links of that name) in a temporary folder.
int DataFiles(const fs::path& folder) {
    // Counts by name alone, so a symbolic link counts whatever it points to. The folder must
    // exist, because directory_iterator throws otherwise.
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        count += entry.path().filename().string().rfind("datalist_", 0) == 0 ? 1 : 0;
    // rfind with position 0 tests for a prefix: "datalist_printers.json" adds 1, "my_datalist_"
    // adds 0.
    return count;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.path().empty());
        // Needed before a launch, since this folder goes into the program's environment, and
        // before DataFiles iterates over it.
        fs::create_directories(tmp());
        // The test process is separate from the program, so it builds the table for itself before
        // expected content types are looked up.
        BuildContentTypes();
        // Another run of these programs on this machine may still hold the fixed ports.
        ASSERT_TRUE(
            WaitUntil([] { return PortFree(8080) && PortFree(443); }, std::chrono::seconds(90)))
            << "ports 8080 and 443 stay taken:\n"
            << RunCommand("ss -tlnp 2>&1").out;
    }
    fs::path tmp() const { return folder_.path() / "tmp"; }
    // A program folder of its own for each run (logs and certificate live there).
    fs::path RunFolder(const std::string& name) {
        const fs::path f = folder_.path() / name;
        fs::create_directories(f);
        return f;
    }
    // Whatever the program needs in its folder, such as the certificate, must be there before this
    // call, because the program starts at once. The returned owner also cleans up: when a failed
    // ASSERT leaves a test early, the destructor kills the program and so releases the ports.
    std::unique_ptr<Program> Launch(const XServer& x, const fs::path& exe, const fs::path& where) {
        return std::make_unique<Program>(exe, where, ProgramEnvironment(x, tmp()));
    }
    // Started: the window is there and the site answers.
    std::string StartAndFindWindow(const XServer& x, Program& program, const std::string& ports) {
        // A function that returns a value cannot use ASSERT, so a missing window is recorded as a
        // failure and comes back as "". Callers have to check for that before they use the id.
        const std::string window = FindWindow(x, kTitle + ports);
        EXPECT_FALSE(window.empty()) << program.Stderr();
        // Waits for 8080 alone. A test that goes straight to 443 has to wait for that port itself.
        EXPECT_TRUE(WaitUntil([] { return PortOpen(8080); }));
        return window;
    }
    // The close button's message ends the program with code 0 and frees its ports.
    void CloseAndExpectCleanEnd(const XServer& x, Program& program, const std::string& window,
                                const std::vector<int>& ports) {
        // A failing ASSERT here leaves this helper, not the calling test.
        ASSERT_TRUE(SendWindowMessage(x, "close", window));
        // The ports are looked at once, without polling, so the end of the process has to be
        // awaited first. They must be free as soon as the exit code is known.
        EXPECT_EQ(program.Wait(), 0) << program.Stderr();
        for (int port : ports)
            EXPECT_TRUE(PortFree(port))
                << "port " << port << " still held (this run's program was pid " << program.pid()
                << "):\n"
                << RunCommand("ss -tanp 2>&1").out;
    }

    // Base class members are destroyed after those of a derived fixture, so in SiteTest the
    // program is gone before its folder is.
    test::TempDir folder_{"fh-e2e-"};
};

// ---- the window ------------------------------------------------------------------------

TEST_F(ProgramTest, WindowTitleSizePositionFrameAndPicture) {
    // ports is the text at the end of the window title; listening holds the port numbers that must
    // be free again after the end.
    struct Case {
        fs::path exe;
        std::string ports;
        std::vector<int> listening;
    };
    for (const Case& c : {Case{kPlain, "8080", {8080}}, Case{kSecure, "8080,443s", {8080, 443}}}) {
        SCOPED_TRACE(c.exe.filename().string());
        // Declared before the program so that it is destroyed after it: the display outlives its
        // client even when an ASSERT leaves the loop early.
        XServer x;
        ASSERT_TRUE(x.ok());
        const fs::path where = RunFolder(c.exe.filename().string());
        if (c.exe == kSecure) {
            ASSERT_TRUE(MakeCertificate(where));
        }
        auto program = Launch(x, c.exe, where);
        const std::string window = StartAndFindWindow(x, *program, c.ports);
        ASSERT_FALSE(window.empty());

        // Without a window manager the client area is exactly where the program put it.
        const Geometry g = WindowGeometry(x, window);
        EXPECT_EQ(g.x, 0);
        EXPECT_EQ(g.y, 0);
        EXPECT_EQ(g.width, 1024);
        EXPECT_EQ(g.height, 600);

        // Motif hints: no minimise box.
        const MotifHints hints = WindowMotifHints(x, window);
        ASSERT_TRUE(hints.present) << hints.text;
        // The masks keep the defined bits. Expected functions are 0x02+0x04+0x10+0x20 = 0x36,
        // without minimise (0x08); expected decorations are 0x5e, without the minimise button
        // (0x20). Bit 0x01 must be clear as well, because in Motif it means "all except the ones
        // listed" and would turn the meaning round.
        EXPECT_EQ(hints.functions & 0x3f, kFunctionsWithoutMinimise);
        EXPECT_EQ(hints.decorations & 0x7f, kDecorationsWithoutMinimise);
        // xprop prints this phrase when the position flag is set in the size hints, which tells a
        // window manager that 0, 0 was asked for and is not just a default.
        const std::string normal =
            RunCommand(x.env() + "xprop -id " + window + " WM_NORMAL_HINTS").out;
        EXPECT_NE(normal.find("program specified location: 0, 0"), std::string::npos) << normal;

        // The page is drawn: a picture of the client area holds many colours.
        EXPECT_TRUE(WaitUntil([&] {
            // Polled, because the window exists before its page is painted. A plain background
            // would give about one colour, far below 200.
            return ColourCount(x, where / "window.png", {0, 0, 1024, 600}) > 200;
        })) << "the window stays blank";

        CloseAndExpectCleanEnd(x, *program, window, c.listening);
    }
}

TEST_F(ProgramTest, WebViewCoversTheClientAreaAfterResizeAndMaximise) {
    // Maximise, restore and activation are requests that a window manager carries out, so this
    // test needs one. Without it the test is skipped before a program is started, which leaves
    // nothing to close.
    XServer x(/*windowManager=*/true);
    ASSERT_TRUE(x.ok());
    if (!x.hasWindowManager())
        GTEST_SKIP() << "openbox is not installed: no window manager";
    const fs::path where = RunFolder("resize");
    auto program = Launch(x, kPlain, where);
    const std::string window = StartAndFindWindow(x, *program, "8080");
    ASSERT_FALSE(window.empty());
    // The polling lambdas below write into this same variable, so after a wait it holds the last
    // size seen.
    Geometry g = WindowGeometry(x, window);
    // The position is not compared here, as the window manager decides where the window and its
    // frame go.
    EXPECT_EQ(g.width, 1024);
    EXPECT_EQ(g.height, 600);
    // Activated: the window manager reports it as the active window.
    EXPECT_TRUE(WaitUntil(
        [&] { return RunCommand(x.env() + "xdotool getactivewindow").out == window + "\n"; }));

    // Where the view did not follow, the strip beyond its old size would be the window's
    // plain background: one colour. Covered, it shows the page.
    auto covered = [&](int oldWidth, int oldHeight) {
        // Checks the strips to the right of and below the old size. From 1024x600 to 1400x900
        // these are 376x900 and 1400x300. The window must have grown in both directions, or a
        // strip would have no area. The geometry is read anew on each poll, since the window may
        // still move.
        return WaitUntil([&] {
            const Geometry now = WindowGeometry(x, window);
            return ColourCount(x, where / "right.png",
                               {now.x + oldWidth, now.y, now.width - oldWidth, now.height}) > 8 &&
                   ColourCount(x, where / "bottom.png",
                               {now.x, now.y + oldHeight, now.width, now.height - oldHeight}) > 8;
        });
    };

    // xdotool succeeds once the request is sent, not once it is carried out, hence the wait for
    // the new geometry that follows.
    ASSERT_EQ(RunCommand(x.env() + "xdotool windowsize " + window + " 1400 900").status, 0);
    ASSERT_TRUE(WaitUntil([&] {
        g = WindowGeometry(x, window);
        return g.width == 1400 && g.height == 900;
    }));
    EXPECT_TRUE(covered(1024, 600)) << "after a resize";

    ASSERT_TRUE(SendWindowMessage(x, "maximize", window));
    ASSERT_TRUE(WaitUntil([&] {
        g = WindowGeometry(x, window);
        // Both dimensions have to exceed 1400x900, the old size given to covered next, so that
        // both strips exist.
        return g.width > 1500 && g.height > 900;
    }));
    EXPECT_TRUE(covered(1400, 900)) << "after maximising";

    // Restored and shrunk below the first size: the view holds the window to no minimum.
    ASSERT_TRUE(SendWindowMessage(x, "restore", window));
    // Waiting for the earlier width of 1400 makes sure that the window has left the maximised
    // state before the next resize is sent.
    ASSERT_TRUE(WaitUntil([&] { return WindowGeometry(x, window).width == 1400; }));
    ASSERT_EQ(RunCommand(x.env() + "xdotool windowsize " + window + " 800 500").status, 0);
    EXPECT_TRUE(WaitUntil([&] {
        g = WindowGeometry(x, window);
        // 800x500 lies below the initial 1024x600 in both directions. On failure the message
        // prints the last size polled.
        return g.width == 800 && g.height == 500;
    })) << g.width
        << "x" << g.height;

    CloseAndExpectCleanEnd(x, *program, window, {8080});
}

// ---- the site, from the pack in memory ---------------------------------------------------

class SiteTest : public ProgramTest {
  protected:
    void SetUp() override {
        ProgramTest::SetUp();
        x_ = std::make_unique<XServer>();
        ASSERT_TRUE(x_->ok());
        program_ = Launch(*x_, kPlain, RunFolder("site"));
        window_ = StartAndFindWindow(*x_, *program_, "8080");
        ASSERT_FALSE(window_.empty());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so program_ may still be
        // null here. A program that has already ended has no window to send the close message to.
        if (program_ && program_->running())
            CloseAndExpectCleanEnd(*x_, *program_, window_, {8080});
    }
    // Members are destroyed in reverse order, so program_ ends while its display still exists.
    std::unique_ptr<XServer> x_;
    std::unique_ptr<Program> program_;
    std::string window_;
};

TEST_F(SiteTest, EveryFileByteForByteWithTheProgramsHead) {
    const std::vector<std::string> files = SiteFiles(kSite);
    // Guards the loop below: with an empty list it would pass without checking a single file.
    ASSERT_GT(files.size(), 10u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The leading slash has to go. Joining a path with an absolute one discards the left side,
        // so kSite / "/index.html" would be "/index.html" at the root of the disk.
        const std::string bytes = ReadFile(kSite / file.substr(1));
        const HttpReply reply = Curl(Quote("http://127.0.0.1:8080" + file));
        EXPECT_EQ(reply.head, ProgramHead(bytes.size(), ContentTypeOf(file)));
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not the contents of a
        // binary file.
        EXPECT_TRUE(reply.body == bytes) << "body differs (" << reply.body.size() << " bytes)";
    }

    const std::string index = ReadFile(kSite / "index.html");
    HttpReply root = Curl("http://127.0.0.1:8080/");
    EXPECT_EQ(root.head, ProgramHead(index.size(), "text/html"));
    EXPECT_TRUE(root.body == index);
    // The pack ignores case, the content-type table does not.
    HttpReply upper = Curl("http://127.0.0.1:8080/INDEX.HTML");
    EXPECT_EQ(upper.head, ProgramHead(index.size(), "application/octet-stream"));
    EXPECT_TRUE(upper.body == index);
    // Not in the pack: nothing at all is sent (curl: empty reply).
    for (const char* missing : {"/missing.css", "/assets/", "/getdata.php", "/GetData.php?x"}) {
        SCOPED_TRACE(missing);
        const HttpReply reply = Curl(Quote(std::string("http://127.0.0.1:8080") + missing));
        EXPECT_EQ(reply.curlStatus, 52);
        EXPECT_EQ(reply.head, "");
    }
}

TEST_F(SiteTest, DataQueriesAndFormPosts) {
    // The folder in front of getdata.php and the text of the query make no difference to the
    // reply. The last query carries an encoded backslash after two dots, so it would be a path to
    // a parent folder if it were used as a file name.
    for (const char* query : {"/getdata.php?printers", "/getdata.php?id=5",
                              "/any/folder/getdata.php?x", "/getdata.php?..%5Cx"}) {
        SCOPED_TRACE(query);
        const HttpReply reply = Curl(Quote(std::string("http://127.0.0.1:8080") + query));
        // Only the start of the head and its length line are compared, unlike the exact
        // ProgramHead check for files from the pack.
        EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.head;
        EXPECT_NE(reply.head.find("Content-Length: 718\r\n"), std::string::npos) << reply.head;
        EXPECT_EQ(reply.body, test::ExpectedDemoData());
    }
    // The handler deletes its file once mg_send_file has returned, which may be just after
    // the client has read the last byte.
    EXPECT_TRUE(WaitUntil([&] { return DataFiles(tmp()) == 0; }))
        << "temporary files are deleted after sending";

    const std::string elements = ReadFile(kSite / "elements.html");
    // A form post gets elements.html whatever its target: an existing page, the query handler's
    // name, or a path that does not exist.
    for (const char* target : {"/index.html", "/elements.html", "/getdata.php?x", "/nowhere"}) {
        SCOPED_TRACE(target);
        // --data makes curl send a POST. The fields cover a two-byte UTF-8 letter, an encoded @
        // and a name without a value.
        const HttpReply reply = Curl("--data 'name=J%C3%B6rg&email=a%40b&ok' " +
                                     Quote(std::string("http://127.0.0.1:8080") + target));
        EXPECT_EQ(reply.head, ProgramHead(elements.size(), "text/html"));
        EXPECT_TRUE(reply.body == elements);
    }
}

TEST_F(SiteTest, ManyClientsAtOnce) {
    const std::vector<std::string> files = SiteFiles(kSite);
    const fs::path out = folder_.path() / "parallel";
    fs::create_directories(out);
    std::ofstream config(folder_.path() / "curl.conf");
    constexpr int kRequests = 300;
    // Request i fetches file i modulo the number of files, so files are fetched repeatedly and at
    // the same time. Outputs are named by request number, so two fetches of one file do not
    // overwrite each other.
    for (int i = 0; i < kRequests; ++i) {
        config << "url = \"http://127.0.0.1:8080"
               << files[static_cast<std::size_t>(i) % files.size()] << "\"\noutput = \""
               << (out / std::to_string(i)).string() << "\"\n";
    }
    // Flushes the buffered text to disk before curl reads the file.
    config.close();
    const CommandResult r = RunCommand(
        "curl -s --no-progress-meter --parallel --parallel-max 64 --max-time 60 --config " +
        Quote((folder_.path() / "curl.conf").string()));
    EXPECT_EQ(r.status, 0);
    int same = 0;
    for (int i = 0; i < kRequests; ++i) {
        const std::string& file = files[static_cast<std::size_t>(i) % files.size()];
        // The modulo must match the one used for the config. An output that is missing reads as
        // empty and so differs from any file with content.
        same += ReadFile(out / std::to_string(i)) == ReadFile(kSite / file.substr(1)) ? 1 : 0;
    }
    EXPECT_EQ(same, kRequests);
}

// Hostile peers against the program with its own settings: a declared terabyte is
// answered and not read, clients that send nothing or read nothing hold up nobody, and
// the site is still served byte for byte afterwards.
TEST_F(SiteTest, HostilePeersLeaveTheSiteServed) {
    using namespace std::chrono_literals;
    // HttpExchange returns head and body as one string, so the expected text joins them too.
    const std::string index = ProgramHead(ReadFile(kSite / "index.html").size(), "text/html") +
                              ReadFile(kSite / "index.html");
    {
        test::RawConnection huge(8080, 5s);
        ASSERT_TRUE(huge.Send(
            "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n\r\n"));
        // The loop is bounded at 10 s so that a server which kept on reading would fail the 3 s
        // check and not hang the test.
        const auto start = std::chrono::steady_clock::now();
        const std::string junk(64 * 1024, 'x');
        std::size_t sent = 0;
        // The server closes after its answer; sending fails from then on.
        while (std::chrono::steady_clock::now() - start < 10s && huge.Send(junk))
            sent += junk.size();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << sent << " bytes sent";
        // 16 MiB, or 256 blocks of 64 KiB: room for data already in socket buffers, but a tiny
        // part of the declared length.
        EXPECT_LT(sent, std::size_t{16} << 20);
    }
    std::vector<std::unique_ptr<test::RawConnection>> idle;
    // Each round opens two connections: the first stays silent, the second asks for a file and
    // leaves the reply unread. That makes ten, all held open during the exchanges below.
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<test::RawConnection>(8080, 1s, 4096));
        idle.push_back(std::make_unique<test::RawConnection>(8080, 1s, 4096));
        idle.back()->Send(test::GetRequest("/favicon.ico"));  // and never read
    }
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(test::HttpExchange(8080, test::GetRequest("/")), index);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    // Drops the ten connections together, then checks that the server copes with their sudden end
    // as well.
    idle.clear();
    EXPECT_EQ(test::HttpExchange(8080, test::GetRequest("/")), index);
}

// The resident memory of the program after three 10 s wrk runs over every file stays
// within 5 % of what it was after the first: nothing accumulates per request.
TEST_F(SiteTest, MemoryStaysFlatUnderLoad) {
    const fs::path script = folder_.path() / "cycle.lua";
    {
        std::ofstream lua(script);
        lua << "local paths = {";
        for (const std::string& file : SiteFiles(kSite)) lua << "\"" << file << "\",";
        // Lua tables start at 1, so i % #paths + 1 runs 1, 2, 3, 1 for three paths. "Connection:
        // close" makes each request use a new connection, so per-connection memory is exercised
        // too.
        lua << "}\nlocal i = 0\nrequest = function()\n  i = i % #paths + 1\n"
               "  return wrk.format(\"GET\", paths[i], {[\"Connection\"] = \"close\"})\nend\n";
    }
    // Reads resident memory in kB. "VmRSS:" is 6 characters long, and stol skips the blanks after
    // it and stops before the unit. The result is 0 when the line is not found, which the check on
    // after[0] catches.
    const auto rss = [&] {
        std::ifstream status("/proc/" + std::to_string(program_->pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        return 0L;
    };
    std::vector<long> after;
    for (int run = 0; run < 3; ++run) {
        const CommandResult r = RunCommand("wrk -t2 -c50 -d10s -s " + Quote(script.string()) +
                                           " http://127.0.0.1:8080/ 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("requests in"), std::string::npos) << r.out;
        after.push_back(rss());
    }
    ASSERT_GT(after[0], 0);
    // The first run is the baseline because caches and threads fill up during it. In whole
    // numbers, 200000 kB after it allows up to 210000 kB after the third.
    EXPECT_LE(after[2], after[0] * 105 / 100)
        << after[0] << " kB after the first run, " << after[1] << " after the second, " << after[2]
        << " after the third";
}

TEST_F(SiteTest, APlantedLinkInTheTemporaryFolderIsLeftUntouched) {
    const fs::path victim = folder_.path() / "victim.txt";
    std::ofstream(victim) << "the user's own file";
    const fs::path link = tmp() / "datalist_printers.json";
    // The link sits at a name the handler might pick for this query. Writing through it would
    // overwrite victim.txt, and deleting by that name would remove the link, so both are checked
    // after the reply.
    fs::create_symlink(victim, link);
    const HttpReply reply = Curl("http://127.0.0.1:8080/getdata.php?printers");
    EXPECT_EQ(reply.body, test::ExpectedDemoData());
    EXPECT_EQ(ReadFile(victim), "the user's own file");
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), victim);
    EXPECT_TRUE(WaitUntil([&] { return DataFiles(tmp()) == 1; })) << "only the link is left";
}

TEST_F(SiteTest, HeadlessChromiumLoadsThePageWithEverySubResource) {
    const fs::path shot = folder_.path() / "chromium.png";
    const fs::path profile = folder_.path() / "chromium-profile";
    const CommandResult r = RunCommand(
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
        "--user-data-dir=" +
        Quote(profile.string()) +
        " --window-size=1280,900 --virtual-time-budget=5000 "
        "--screenshot=" +
        Quote(shot.string()) + " http://127.0.0.1:8080/index.html 2>&1");
    ASSERT_TRUE(fs::exists(shot)) << r.out;

    // What Chromium asked for, from the program's access log, and the status of each.
    const std::string log = ReadFile(folder_.path() / "site" / "access.log");
    std::istringstream lines(log);
    std::string line;
    std::set<std::string> kinds;
    int requests = 0;
    while (std::getline(lines, line)) {
        // The program's own web view loads the page too and is logged in the same file. The user
        // agent separates Chromium's requests from those.
        if (line.find("HeadlessChrome") == std::string::npos)
            continue;
        ++requests;
        const std::size_t start = line.find("\"GET ");
        ASSERT_NE(start, std::string::npos) << line;
        const std::size_t end = line.find(' ', start + 5);
        // Skips the five characters of the opening quote, GET and blank, then reads up to the next
        // blank: "GET /index.html HTTP/1.1" yields /index.html.
        const std::string path = line.substr(start + 5, end - start - 5);
        EXPECT_NE(line.find("\" 200 "), std::string::npos) << line;
        const std::size_t dot = path.rfind('.');
        if (dot != std::string::npos)
            kinds.insert(path.substr(dot + 1));
    }
    EXPECT_GT(requests, 3);
    for (const char* kind : {"html", "css", "js"})
        EXPECT_EQ(kinds.count(kind), 1u) << kind << " never requested; log:\n" << log;
    // One font format and one picture format are enough, since the browser chooses among those the
    // page offers.
    EXPECT_TRUE(kinds.count("woff2") + kinds.count("woff") + kinds.count("ttf") > 0) << log;
    EXPECT_TRUE(kinds.count("jpg") + kinds.count("svg") + kinds.count("png") > 0) << log;
    const CommandResult colours =
        RunCommand("convert " + Quote(shot.string()) + " -format %k info:");
    // atoi gives 0 when convert prints no number, so a failed conversion fails the check as well.
    EXPECT_GT(std::atoi(colours.out.c_str()), 200) << "the page is not rendered";
}

// ---- HTTPS --------------------------------------------------------------------------------

TEST_F(ProgramTest, SecureProgramServesTlsOn443AndItsWebViewTrustsTheCertificate) {
    XServer x;
    ASSERT_TRUE(x.ok());
    const fs::path where = RunFolder("secure");
    ASSERT_TRUE(MakeCertificate(where));
    auto program = Launch(x, kSecure, where);
    const std::string window = StartAndFindWindow(x, *program, "8080,443s");
    ASSERT_FALSE(window.empty());

    const std::string index = ReadFile(kSite / "index.html");
    const std::string cacert = " --cacert " + Quote((where / "cert.pem").string()) + " ";
    const HttpReply tls = Curl(cacert + "https://127.0.0.1:443/");
    EXPECT_EQ(tls.curlStatus, 0);
    EXPECT_EQ(tls.head, ProgramHead(index.size(), "text/html"));
    EXPECT_TRUE(tls.body == index);
    EXPECT_TRUE(Curl("http://127.0.0.1:8080/index.html").body == index);
    // Without the certificate a client refuses the connection: nothing is trusted blindly.
    EXPECT_NE(Curl("https://127.0.0.1:443/").curlStatus, 0);

    // The web view's own requests over TLS: sub-resources with an https referer.
    EXPECT_TRUE(WaitUntil([&] {
        // curl asked for no style sheet in this test, so such a line comes from the web view. The
        // referer shows no port because 443 is the default for https.
        const std::string log = ReadFile(where / "access.log");
        return log.find("\"GET /assets/css/") != std::string::npos &&
               log.find(" https://127.0.0.1/ ") != std::string::npos;  // the referer
    })) << ReadFile(where / "access.log");
    EXPECT_TRUE(WaitUntil([&] {
        return ColourCount(x, where / "window.png", {0, 0, 1024, 600}) > 200;
    }));

    CloseAndExpectCleanEnd(x, *program, window, {8080, 443});
}

// ---- failing starts -----------------------------------------------------------------------

// The start failure box: a window titled with the executable's file name. Closing it ends
// the program with code 0.
void ExpectStartFailureBox(const XServer& x, Program& program, const std::string& name) {
    const std::string box = FindWindow(x, name);
    ASSERT_FALSE(box.empty()) << "no box titled " << name << "; stderr: " << program.Stderr();
    // Checked before the box is closed: the process has to stay alive for as long as the box is
    // unanswered.
    EXPECT_TRUE(program.running()) << "the program waits for the box";
    ASSERT_TRUE(SendWindowMessage(x, "close", box));
    EXPECT_EQ(program.Wait(), 0) << program.Stderr();
}

TEST_F(ProgramTest, SecondInstanceShowsCantStartServerAndEndsWithZero) {
    for (const fs::path& exe : {kPlain, kSecure}) {
        SCOPED_TRACE(exe.filename().string());
        XServer x;
        ASSERT_TRUE(x.ok());
        const fs::path first = RunFolder("first-" + exe.filename().string());
        const fs::path second = RunFolder("second-" + exe.filename().string());
        if (exe == kSecure) {
            ASSERT_TRUE(MakeCertificate(first));
            // The second instance gets a certificate too, so that the occupied ports, and not a
            // missing certificate, are what stops it.
            MakeCertificate(second);
        }
        auto running = Launch(x, exe, first);
        const std::string ports = exe == kSecure ? "8080,443s" : "8080";
        const std::string window = StartAndFindWindow(x, *running, ports);
        ASSERT_FALSE(window.empty());

        auto again = Launch(x, exe, second);
        ExpectStartFailureBox(x, *again, exe.filename().string());
        // A zero deadline suffices because the first instance's window has been up since before
        // the second was launched.
        EXPECT_EQ(FindWindow(x, kTitle + ports, std::chrono::milliseconds(0)), window)
            << "the second instance opened no window of its own";
        EXPECT_EQ(Curl("http://127.0.0.1:8080/favicon.ico").curlStatus, 0)
            << "the first instance still serves";
        CloseAndExpectCleanEnd(x, *running, window, {8080});
    }
}

// What a TLS client may negotiate: TLS 1.2 and 1.3 only, on 1.2 only ECDHE with AEAD.
TEST_F(ProgramTest, SecureProgramSpeaksOnlyForwardSecretTls) {
    XServer x;
    ASSERT_TRUE(x.ok());
    const fs::path where = RunFolder("tls-suites");
    ASSERT_TRUE(MakeCertificate(where));
    auto program = Launch(x, kSecure, where);
    const std::string window = StartAndFindWindow(x, *program, "8080,443s");
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(WaitUntil([] { return PortOpen(443); }));
    // The refused TLS 1.2 suites each lack something: AES128-SHA and AES256-GCM-SHA384 have no
    // ephemeral key exchange, ECDHE-RSA-AES128-SHA is not AEAD, and the DHE suite is not ECDHE.
    // SECLEVEL=0 lets the client itself offer TLS 1.1 and 1.0, so that the refusal comes from the
    // server.
    const struct {
        const char* options;
        bool handshake;
    } cases[] = {
        {"", true},
        {"-tls1_3", true},
        {"-tls1_2", true},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_2 -cipher AES128-SHA", false},
        {"-tls1_2 -cipher AES256-GCM-SHA384", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
        {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", false},
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false},
        {"-tls1 -cipher DEFAULT@SECLEVEL=0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The piped echo ends the input, so s_client quits after the handshake. The status is that
        // of the last command in the pipe, and a timeout gives 124, which counts as no handshake.
        // By default s_client reports an unverified certificate but carries on, so the self-signed
        // one does not fail these cases.
        const CommandResult r = RunCommand(
            "echo | timeout 20 openssl s_client -connect 127.0.0.1:443 -servername 127.0.0.1 " +
            std::string(c.options) + " 2>&1");
        EXPECT_EQ(r.status == 0, c.handshake) << r.out;
    }
    CloseAndExpectCleanEnd(x, *program, window, {8080, 443});
}

// The processes a program started (its WebKit helpers).
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    // pgrep -P lists direct children, one pid per line. With none the output is empty and so is
    // the result.
    std::istringstream pids(RunCommand("pgrep -P " + std::to_string(parent)).out);
    for (pid_t pid = 0; pids >> pid;) children.push_back(pid);
    return children;
}

// SIGTERM, SIGINT and SIGHUP take the same way out as the close button: the server
// stopped and its logs complete, the ports free, the web view's processes gone, code 0.
TEST_F(ProgramTest, TerminationSignalsEndTheProgramThroughItsStop) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        XServer x;
        ASSERT_TRUE(x.ok());
        const fs::path where = RunFolder("signal-" + std::to_string(signal));
        auto program = Launch(x, kPlain, where);
        ASSERT_FALSE(StartAndFindWindow(x, *program, "8080").empty());
        // The web view's processes are there once its page has loaded.
        ASSERT_TRUE(WaitUntil([&] {
            return ReadFile(where / "access.log").find("GET /assets/") != std::string::npos;
        }));
        // Has to be collected before the signal: once the program has ended, its children get
        // another parent and can no longer be found through its pid.
        const std::vector<pid_t> helpers = ChildrenOf(program->pid());
        // Differs for each signal, such as "last-before-15" for SIGTERM. As the last request
        // before the signal, it shows whether the log is complete up to the stop.
        const std::string marker = "/index.html?last-before-" + std::to_string(signal);
        ASSERT_EQ(Curl("http://127.0.0.1:8080" + marker).curlStatus, 0);

        ASSERT_EQ(kill(program->pid(), signal), 0);
        // Much shorter than the default 30 s, so a stop that hangs on an open connection or a
        // helper would fail.
        EXPECT_EQ(program->Wait(std::chrono::seconds(3)), 0) << program->Stderr();
        const std::string log = ReadFile(where / "access.log");
        EXPECT_NE(log.find(marker), std::string::npos) << log;
        // A final newline shows that the last record was written whole.
        EXPECT_EQ(log.back(), '\n');
        EXPECT_TRUE(PortFree(8080));
        // Without this the loop below would pass when no helper had been found at all.
        EXPECT_FALSE(helpers.empty());
        // Signal 0 is not delivered and just tests whether the pid exists. A process that has
        // ended but is not yet reaped still exists in this sense, hence the polling.
        for (const pid_t helper : helpers)
            EXPECT_TRUE(WaitUntil([&] { return kill(helper, 0) != 0; }, std::chrono::seconds(3)))
                << "the web view's process " << helper << " outlived the program";
    }
}

// A signal while the start failure box shows ends the program as the box's OK does.
TEST_F(ProgramTest, ASignalDuringTheStartFailureBoxEndsWithZero) {
    XServer x;
    ASSERT_TRUE(x.ok());
    // The run folder holds no certificate, which is what makes the start fail and brings up the
    // box.
    auto program = Launch(x, kSecure, RunFolder("box-then-signal"));
    // The box must be up before the signal is sent, or the signal would arrive during the start
    // instead.
    ASSERT_FALSE(FindWindow(x, "fernhollow-secure").empty()) << program->Stderr();
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->Wait(std::chrono::seconds(3)), 0) << program->Stderr();
}

TEST_F(ProgramTest, SecureProgramWithoutCertificateDoesNotStart) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto program = Launch(x, kSecure, RunFolder("no-certificate"));
    ExpectStartFailureBox(x, *program, "fernhollow-secure");
    EXPECT_FALSE(PortOpen(8080));
}

TEST_F(ProgramTest, WithoutADisplayTheServerStopsAndTheProgramEndsWithZero) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto env = ProgramEnvironment(x, tmp());
    // The X server serves just to build the usual environment, from which the display is then
    // taken out. Launch would put it back, so the Program is constructed directly.
    env.erase("DISPLAY");
    Program program(kPlain, RunFolder("headless"), env);
    EXPECT_EQ(program.Wait(), 0);
    const std::string err = program.Stderr();
    // One newline means exactly one line of output: the message about the display, with no further
    // warnings around it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
    EXPECT_TRUE(PortFree(8080));
}

}  // namespace
}  // namespace fernhollow::e2e
