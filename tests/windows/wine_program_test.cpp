// The Windows programs under Wine and Xvfb, driven from Linux as a user would see them:
// curl for the site, xwininfo/xprop/xdotool for the window and the boxes, `wine reg` for the
// registry, CivetWeb's access.log for the WebBrowser control's request. Wine here has no
// HTML engine, so the control requests the start page but draws nothing: nothing below
// looks at the picture. The programs hold the fixed ports 8080 and 443: serial tests.
#include <gtest/gtest.h>

#include <memory>

#include "server/content_types.h"
#include "tests/e2e/e2e_support.h"

namespace fernhollow::e2e {
namespace {

const fs::path kPrograms = FERNHOLLOW_WINDOWS_PROGRAMS;
const fs::path kPlain = kPrograms / "fernhollow.exe";
const fs::path kSecure = kPrograms / "fernhollow-secure.exe";
const fs::path kSite = FERNHOLLOW_E2E_SITE_DIR;
const std::string kTitle = "Tambrel example of in memory embedded Kestrune ";
const std::string kEmulationKey =
    "HKCU\\SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

// The browser-emulation value named after the executable, as `wine reg` shows it; "" when
// it is absent.
std::string EmulationValue(const std::string& name) {
    const CommandResult r = RunCommand("wine reg query " + Quote(kEmulationKey) + " /v " +
                                       Quote(name) + " 2>/dev/null");
    const std::size_t at = r.out.find("REG_DWORD");
    if (r.status != 0 || at == std::string::npos)
        return "";
    std::string value = r.out.substr(at + 9);
    value.erase(0, value.find_first_not_of(" \t"));
    return value.substr(0, value.find_first_of("\r\n"));
}

class WineProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BuildContentTypes();
        ASSERT_TRUE(WaitUntil([] { return PortFree(8080) && PortFree(443); }))
            << "ports 8080 and 443 stay taken:\n"
            << RunCommand("ss -tlnp 2>&1").out;
    }
    fs::path RunFolder(const std::string& name) {
        const fs::path f = folder_.path() / name;
        fs::create_directories(f);
        return f;
    }
    // Wine keeps its server's socket under TMPDIR: the programs keep the stage's own, so
    // that they and `wine reg` meet the one wineserver of the stage.
    std::unique_ptr<Program> Launch(const XServer& x, const fs::path& exe, const fs::path& where) {
        auto env = ProgramEnvironment(x, where);
        env.erase("TMPDIR");
        return std::make_unique<Program>(exe, where, env, std::vector<std::string>{"wine"});
    }
    // Started: the window is there and the site answers. The secure program's control then
    // meets the self-signed certificate: Wine's control answers the question itself and
    // never asks its host, showing its own modal warning, which is refused here (the host's
    // own answer needs a real Windows; see docs/windows.md).
    std::string StartAndFindWindow(const XServer& x, Program& program, const std::string& ports) {
        const std::string window = FindWindow(x, kTitle + ports);
        EXPECT_FALSE(window.empty()) << program.Stderr();
        EXPECT_TRUE(WaitUntil([] { return PortOpen(8080); }));
        if (ports.find("443s") != std::string::npos) {
            const std::string warning = FindWindow(x, "Security Warning");
            sawCertificateWarning_ = !warning.empty();
            EXPECT_TRUE(sawCertificateWarning_) << "no certificate warning from the control";
            if (sawCertificateWarning_) {
                EXPECT_TRUE(SendWindowMessage(x, "close", warning));
            }
        }
        return window;
    }
    // The close button's message ends the program with code 0, frees its ports and
    // removes its emulation value.
    void CloseAndExpectCleanEnd(const XServer& x, Program& program, const std::string& window,
                                const std::string& exeName, const std::vector<int>& ports) {
        ASSERT_TRUE(SendWindowMessage(x, "close", window));
        EXPECT_EQ(program.Wait(), 0) << program.Stderr();
        for (int port : ports) EXPECT_TRUE(PortFree(port)) << "port " << port << " still held";
        EXPECT_EQ(EmulationValue(exeName), "") << "the value outlives the run";
    }

    test::TempDir folder_{"fh-wine-"};
    bool sawCertificateWarning_ = false;
};

TEST_F(WineProgramTest, WindowRegistryValueAndTheControlsRequest) {
    struct Case {
        fs::path exe;
        std::string ports;
        std::vector<int> listening;
    };
    for (const Case& c : {Case{kPlain, "8080", {8080}}, Case{kSecure, "8080,443s", {8080, 443}}}) {
        const std::string name = c.exe.filename().string();
        SCOPED_TRACE(name);
        XServer x;
        ASSERT_TRUE(x.ok());
        const fs::path where = RunFolder(name);
        if (c.exe == kSecure) {
            ASSERT_TRUE(MakeCertificate(where));
        }
        auto program = Launch(x, c.exe, where);
        const std::string window = StartAndFindWindow(x, *program, c.ports);
        ASSERT_FALSE(window.empty());

        // The client area is exactly 1024 by 600. The frame is at the screen's top-left
        // corner: without a window manager the client area sits just inside it, at the
        // position the program gave (not centred, which would put it hundreds of pixels in).
        const Geometry g = WindowGeometry(x, window);
        EXPECT_EQ(g.width, 1024);
        EXPECT_EQ(g.height, 600);
        EXPECT_GE(g.x, 0);
        EXPECT_LE(g.x, 16);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.y, 48);
        const std::string normal =
            RunCommand(x.env() + "xprop -id " + window + " WM_NORMAL_HINTS").out;
        EXPECT_NE(normal.find("program specified location: " + std::to_string(g.x) + ", " +
                              std::to_string(g.y)),
                  std::string::npos)
            << normal;

        // Motif hints as Wine derives them from the window style: no minimise box.
        const MotifHints hints = WindowMotifHints(x, window);
        ASSERT_TRUE(hints.present) << hints.text;
        EXPECT_EQ(hints.functions & 0x3f, kFunctionsWithoutMinimise);
        EXPECT_EQ(hints.decorations & 0x7f, kDecorationsWithoutMinimise);

        // The emulation value, in the real (Wine) registry, while the program runs.
        EXPECT_EQ(EmulationValue(name), "0x2af9");

        if (c.exe == kPlain) {
            // The WebBrowser control asks for the start page (Wine's names itself MSIE).
            EXPECT_TRUE(WaitUntil([&] {
                const std::string log = ReadFile(where / "access.log");
                const std::size_t at = log.find("\"GET / HTTP/1.1\" 200 ");
                return at != std::string::npos && log.find("MSIE", at) < log.find('\n', at);
            })) << ReadFile(where / "access.log");
        } else {
            EXPECT_TRUE(sawCertificateWarning_) << "the control went to the https address";
        }

        CloseAndExpectCleanEnd(x, *program, window, name, c.listening);
    }
}

TEST_F(WineProgramTest, EveryFileByteForByteWithTheProgramsHeadAndHttpsOn443) {
    XServer x;
    ASSERT_TRUE(x.ok());
    const fs::path where = RunFolder("site");
    ASSERT_TRUE(MakeCertificate(where));
    auto program = Launch(x, kSecure, where);
    const std::string window = StartAndFindWindow(x, *program, "8080,443s");
    ASSERT_FALSE(window.empty());

    const std::vector<std::string> files = SiteFiles(kSite);
    ASSERT_GT(files.size(), 10u);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string bytes = ReadFile(kSite / file.substr(1));
        const HttpReply reply = Curl(Quote("http://127.0.0.1:8080" + file));
        EXPECT_EQ(reply.head, ProgramHead(bytes.size(), ContentTypeOf(file)));
        EXPECT_TRUE(reply.body == bytes) << "body differs (" << reply.body.size() << " bytes)";
    }
    const std::string index = ReadFile(kSite / "index.html");
    const HttpReply upper = Curl("http://127.0.0.1:8080/INDEX.HTML");
    EXPECT_EQ(upper.head, ProgramHead(index.size(), "application/octet-stream"));
    EXPECT_TRUE(upper.body == index) << "the pack ignores case";
    const HttpReply missing = Curl("http://127.0.0.1:8080/missing.css");
    EXPECT_EQ(missing.curlStatus, 52) << "nothing at all is sent";

    const std::string cacert = " --cacert " + Quote((where / "cert.pem").string()) + " ";
    const HttpReply tls = Curl(cacert + "https://127.0.0.1:443/");
    EXPECT_EQ(tls.curlStatus, 0);
    EXPECT_EQ(tls.head, ProgramHead(index.size(), "text/html"));
    EXPECT_TRUE(tls.body == index);
    EXPECT_NE(Curl("https://127.0.0.1:443/").curlStatus, 0) << "no blind trust in the client";

    CloseAndExpectCleanEnd(x, *program, window, "fernhollow-secure.exe", {8080, 443});
}

TEST_F(WineProgramTest, SecondInstanceShowsCantStartServerAndEndsWithZero) {
    for (const fs::path& exe : {kPlain, kSecure}) {
        const std::string name = exe.filename().string();
        SCOPED_TRACE(name);
        XServer x;
        ASSERT_TRUE(x.ok());
        const fs::path first = RunFolder("first-" + name);
        const fs::path second = RunFolder("second-" + name);
        if (exe == kSecure) {
            ASSERT_TRUE(MakeCertificate(first));
            ASSERT_TRUE(MakeCertificate(second));
        }
        auto running = Launch(x, exe, first);
        const std::string ports = exe == kSecure ? "8080,443s" : "8080";
        const std::string window = StartAndFindWindow(x, *running, ports);
        ASSERT_FALSE(window.empty());

        // The box is a window titled with the executable's file name; Return presses OK.
        auto again = Launch(x, exe, second);
        const std::string box = FindWindow(x, name);
        ASSERT_FALSE(box.empty()) << "no box titled " << name << "; " << again->Stderr();
        EXPECT_TRUE(again->running()) << "the program waits for the box";
        EXPECT_EQ(RunCommand(x.env() + "xdotool key --window " + box + " Return").status, 0);
        EXPECT_EQ(again->Wait(), 0) << again->Stderr();
        EXPECT_EQ(FindWindow(x, kTitle + ports, std::chrono::milliseconds(0)), window)
            << "the second instance opened no window of its own";
        EXPECT_EQ(Curl("http://127.0.0.1:8080/favicon.ico").curlStatus, 0)
            << "the first instance still serves";
        CloseAndExpectCleanEnd(x, *running, window, name, {8080});
    }
}

TEST_F(WineProgramTest, SecureProgramWithoutCertificateShowsTheBoxAndKeepsItsValue) {
    XServer x;
    ASSERT_TRUE(x.ok());
    auto program = Launch(x, kSecure, RunFolder("no-certificate"));
    const std::string box = FindWindow(x, "fernhollow-secure.exe");
    ASSERT_FALSE(box.empty()) << program->Stderr();
    EXPECT_FALSE(PortOpen(8080));
    ASSERT_TRUE(SendWindowMessage(x, "close", box));
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
    // A failed start ends without the server's stop: the value written at start stays.
    EXPECT_EQ(EmulationValue("fernhollow-secure.exe"), "0x2af9");
    RunCommand("wine reg delete " + Quote(kEmulationKey) + " /v fernhollow-secure.exe /f");
}

// The text without its line ends and surrounding blanks.
std::string Trimmed(std::string text) {
    std::erase(text, '\r');
    text.erase(0, text.find_first_not_of(" \n"));
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

// Where the logs cannot be opened in the program folder (error.log is a folder there), they
// go to %LOCALAPPDATA%\fernhollow\, named without ".exe".
TEST_F(WineProgramTest, LogsFallBackToLocalAppDataWithoutExe) {
    const std::string local =
        Trimmed(RunCommand("wine cmd /c echo %LOCALAPPDATA% 2>/dev/null").out);
    ASSERT_FALSE(local.empty());
    const fs::path state = Trimmed(RunCommand("winepath -u " + Quote(local) + " 2>/dev/null").out);
    ASSERT_TRUE(fs::is_directory(state)) << local << " -> " << state;
    std::error_code error;
    fs::remove_all(state / "fernhollow", error);
    XServer x;
    ASSERT_TRUE(x.ok());
    const fs::path where = RunFolder("logs");
    fs::create_directories(where / "error.log");
    auto program = Launch(x, kPlain, where);
    const std::string window = StartAndFindWindow(x, *program, "8080");
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(state / "fernhollow" / "access.log").find("\"GET / HTTP/1.1\" 200 ") !=
               std::string::npos;
    })) << program->Stderr();
    EXPECT_FALSE(fs::exists(state / "fernhollow.exe"));
    EXPECT_FALSE(fs::exists(where / "access.log"));
    CloseAndExpectCleanEnd(x, *program, window, "fernhollow.exe", {8080});
    fs::remove_all(state / "fernhollow", error);
}

}  // namespace
}  // namespace fernhollow::e2e
