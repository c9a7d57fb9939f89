// Running the built programs as a user would: a private X display, a private program
// folder, real clients (curl, xdotool, xwininfo, ImageMagick, Chromium), bounded waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_io.h"
#include "tests/support/temp_dir.h"

namespace fernhollow::e2e {

namespace fs = std::filesystem;

// Output and exit status of a command run through /bin/sh.
struct CommandResult {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;
};
CommandResult RunCommand(const std::string& command);

// Quotes text for /bin/sh.
std::string Quote(const std::string& text);

// Polls condition until it holds or the deadline passes; true when it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds deadline = std::chrono::seconds(20));

using test::ReadFile;  // the whole file; empty when it cannot be read

// An Xvfb server on a free display number (Xvfb picks it), optionally with a window
// manager (openbox) on it.
class XServer {
  public:
    explicit XServer(bool windowManager = false);
    ~XServer();
    bool ok() const { return pid_ > 0 && !display_.empty(); }
    bool hasWindowManager() const { return wmPid_ > 0; }
    const std::string& display() const { return display_; }
    // "DISPLAY=:n " for commands run against this server.
    std::string env() const { return "DISPLAY=" + display_ + " "; }

  private:
    pid_t pid_ = -1;
    pid_t wmPid_ = -1;
    std::string display_;
};

// One run of a built program, copied into its own program folder.
class Program {
  public:
    // executable: the built file; it is copied into folder (with whatever the test put
    // there already). environment: extra variables (DISPLAY, TMPDIR, ...). launcher: the
    // command that runs the copy (such as {"wine"}); empty: the copy runs itself.
    Program(const fs::path& executable, const fs::path& folder,
            const std::map<std::string, std::string>& environment,
            const std::vector<std::string>& launcher = {});
    ~Program();  // kills the program when still running
    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the end; the exit code, or -1 on a signal or when the deadline passed.
    int Wait(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    std::string Stderr() const;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
    fs::path stderrFile_;
};

// Environment shared by every program run: WebKit without compositing under Xvfb, and
// the sanitizers' options when the build has them.
std::map<std::string, std::string> ProgramEnvironment(const XServer& x, const fs::path& tmpdir);

// The first window whose name is exactly name, or "" when none appears in time.
std::string FindWindow(const XServer& x, const std::string& name,
                       std::chrono::milliseconds deadline = std::chrono::seconds(30));

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
};
Geometry WindowGeometry(const XServer& x, const std::string& window);

// The window's Motif hints (_MOTIF_WM_HINTS) as xprop shows them; present is false when
// the window has none. text: what xprop printed.
struct MotifHints {
    bool present = false;
    unsigned functions = 0;
    unsigned decorations = 0;
    std::string text;
};
MotifHints WindowMotifHints(const XServer& x, const std::string& window);

// A sizable window with a maximise box and no minimise box. Functions: resize, move,
// maximise, close (of the low six bits). Decorations: border, resize handles, title, menu,
// maximise button (of the low seven bits).
inline constexpr unsigned kFunctionsWithoutMinimise = 0x02u | 0x04u | 0x10u | 0x20u;
inline constexpr unsigned kDecorationsWithoutMinimise = 0x02u | 0x04u | 0x08u | 0x10u | 0x40u;

// Sends WM_DELETE_WINDOW / maximise / restore as a window manager or pager would.
bool SendWindowMessage(const XServer& x, const std::string& message, const std::string& window);

// Screenshot of the screen region (ImageMagick); the number of distinct colours in it.
int ColourCount(const XServer& x, const fs::path& file, const Geometry& region);

// The head the program writes before a file from the pack.
std::string ProgramHead(std::size_t length, const std::string& contentType);

// Every file of the site folder, as its URL path ("/assets/css/main.css"), sorted.
std::vector<std::string> SiteFiles(const fs::path& site);

// The content type the program's table gives the URL path.
std::string ContentTypeOf(const std::string& urlPath);

// Writes ssl_cert.pem into folder: a self-signed certificate for 127.0.0.1 with its key, as
// the secure program expects it. False when openssl failed.
bool MakeCertificate(const fs::path& folder);

// True when something listens on the TCP port of 127.0.0.1.
bool PortOpen(int port);
// True when the port can be bound on all interfaces (nobody holds it).
bool PortFree(int port);

// One HTTP exchange with curl: status line to end of head, and the body.
struct HttpReply {
    int curlStatus = -1;  // 0 OK, 52 empty reply, ...
    std::string head;
    std::string body;
};
HttpReply Curl(const std::string& arguments);

}  // namespace fernhollow::e2e
