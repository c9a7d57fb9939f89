/*
 * Starts real programs on a virtual X display and examines them from outside with command-line
 * tools, sockets and files. Short-lived tools go through RunCommand, which waits for them;
 * long-lived processes go through Spawn and Stop, and XServer and Program each tie such a process
 * to an object's lifetime. The XServer comes first: ProgramEnvironment passes its display to the
 * Program, and the window helpers aim their tools at the same display. Whatever takes time to
 * happen is polled with WaitUntil, so a failure shows as a false, empty or -1 result after a
 * deadline.
 */
#include "tests/e2e/e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/text.h"
#include "server/content_types.h"

extern char** environ;

namespace fernhollow::e2e {

// Runs the command through the shell and captures stdout alone, so a caller redirects stderr where
// it matters. It blocks until the command ends; a time limit has to be part of the command.
CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = pclose(pipe);
    // -1 means the shell did not exit normally, which no exit code (0 to 255) can be mistaken for.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Makes one shell word of any text. Nothing can be escaped inside single quotes, so each quote
// closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Tested before the clock, so even a zero deadline gives the condition one try. A slow
        // condition is not interrupted and can overrun the deadline.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // poll interval
    }
}

namespace {

// Returns the child's pid, or -1 when fork fails; a failed exec shows up only as exit status 127.
// A descriptor of -1 leaves that stream inherited. Call it from a thread that outlives the
// program, since Linux sends the parent-death signal when the forking thread ends.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdoutFd,
            int stderrFd) {
    // Both pointer arrays are built before the fork, because allocating in the child could
    // deadlock on a lock another thread held. They borrow the strings of argv and env.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0)
            setpgid(pid, pid);  // also here, so the group exists before any stop
        return pid;
    }
    // Child: only async-signal-safe calls until exec. It dies with the test process, so a
    // test that is killed (a timeout) leaves no program holding the fixed ports; and it
    // has a process group of its own, so a stop reaches its helper processes too.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal will ever come; a changed parent pid
    // reveals that.
    if (getppid() != parent)
        _exit(127);
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0)
        dup2(in, 0);
    // The copy made by dup2 does not inherit close-on-exec, so output still works when the
    // original descriptor has that flag.
    if (stdoutFd >= 0)
        dup2(stdoutFd, 1);
    if (stderrFd >= 0)
        dup2(stderrFd, 2);
    execvpe(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which would
    // otherwise run or be flushed twice.
    _exit(127);
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

// Asks politely, waits up to five seconds, then kills, and reaps the child so that no zombie
// stays.
void Stop(pid_t pid) {
    // A pid of 0 would signal the test's own group, and -1 every process the user may signal.
    if (pid <= 0)
        return;
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                   std::chrono::seconds(5))) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

}  // namespace

XServer::XServer(bool windowManager) {
    // The pipe is made without close-on-exec, as Xvfb must inherit the write end under the same
    // number.
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // -displayfd: Xvfb chooses a free display and writes its number once it accepts clients.
    // -noreset: by default the server resets when its last client leaves and drops every
    // connection still in its handshake then, so a program starting while a short-lived
    // client (xdotool, xprop) ends found no display; more often the more loaded the machine.
    pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24",
                  "-nolisten", "tcp", "-noreset"},
                 CurrentEnvironment(), -1, -1);
    // With the parent's write end closed, the read below sees end of file if Xvfb dies early;
    // otherwise it would block for good.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty())
        return;
    // The digits read up to the newline give the name: "99" becomes ":99". When no number came,
    // the constructor has already returned.
    display_ = ":" + number;
    if (!windowManager || RunCommand("command -v openbox >/dev/null").status != 0)
        return;
    std::vector<std::string> env = CurrentEnvironment();
    env.push_back("DISPLAY=" + display_);
    wmPid_ = Spawn({"openbox", "--sm-disable"}, env, -1, -1);
    // The window manager is ready once it has claimed the root window (EWMH check window).
    if (!WaitUntil([&] {
            return RunCommand("DISPLAY=" + display_ +
                              " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                       .out.find("window id") != std::string::npos;
        })) {
        // A window manager that never became ready is stopped, and -1 keeps the destructor from
        // signalling that pid again.
        Stop(wmPid_);
        wmPid_ = -1;
    }
}

XServer::~XServer() {
    // The window manager is a client of the X server, so it goes first.
    Stop(wmPid_);
    Stop(pid_);
}

Program::Program(const fs::path& executable, const fs::path& folder,
                 const std::map<std::string, std::string>& environment,
                 const std::vector<std::string>& launcher) {
    // The program runs from a copy, so its own folder is the test's folder. That folder must
    // exist; a failed copy throws.
    const fs::path copy = folder / executable.filename();
    fs::copy_file(executable, copy, fs::copy_options::overwrite_existing);
    stderrFile_ = folder / (executable.filename().string() + ".stderr");
    const int fd = open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> env;
    for (const std::string& e : CurrentEnvironment()) {
        const std::string name = e.substr(0, e.find('='));
        // Without the inherited display variables the program cannot open on the developer's
        // desktop. Names given in environment are dropped too, so that none appears twice with the
        // old value first.
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && environment.count(name) == 0)
            env.push_back(e);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    // The launcher's words come before the program, which becomes their last argument.
    std::vector<std::string> command = launcher;
    command.push_back(copy.string());
    pid_ = Spawn(command, env, fd, fd);
    close(fd);
}

Program::~Program() {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (!ended_)
        Stop(pid_);
}

bool Program::running() {
    if (ended_ || pid_ <= 0)
        return false;
    int status = 0;
    // waitpid reports an ended child just once, so the result is kept in ended_ and status_ for
    // later calls.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

// -1 stands both for a missed deadline and for a program ended by a signal; running() tells them
// apart.
int Program::Wait(std::chrono::milliseconds deadline) {
    if (!WaitUntil([&] { return !running(); }, deadline))
        return -1;
    return status_;
}

std::string Program::Stderr() const {
    // Holds stdout as well, since both streams were given the same file.
    return ReadFile(stderrFile_);
}

std::map<std::string, std::string> ProgramEnvironment(const XServer& x, const fs::path& tmpdir) {
    std::map<std::string, std::string> env{
        {"DISPLAY", x.display()},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"TMPDIR", tmpdir.string()},
        {"NO_AT_BRIDGE", "1"},  // no accessibility bus under Xvfb
    };
#ifdef FERNHOLLOW_E2E_LSAN_SUPPRESSIONS
    env["LSAN_OPTIONS"] =
        std::string("suppressions=") + FERNHOLLOW_E2E_LSAN_SUPPRESSIONS + ":print_suppressions=0";
#endif
    return env;
}

std::string FindWindow(const XServer& x, const std::string& name,
                       std::chrono::milliseconds deadline) {
    // Stays empty when no window shows up in time.
    std::string found;
    WaitUntil(
        [&] {
            // Bounded: an X server that leaves a new client unanswered (seen with Xvfb under
            // heavy load) costs one try, not the whole test.
            const CommandResult r =
                RunCommand(x.env() + "timeout 10 xdotool search --onlyvisible --name " +
                           Quote("^" + name + "$") + " 2>/dev/null");
            std::istringstream lines(r.out);
            std::string id;
            while (std::getline(lines, id)) {
                // xdotool matches a regular expression: confirm the exact name.
                const CommandResult n =
                    RunCommand(x.env() + "timeout 10 xdotool getwindowname " + id);
                // For the name "a.c" the search also finds a window called "abc"; only this
                // comparison rejects it. xdotool ends the name with a newline.
                if (n.out == name + "\n") {
                    found = id;
                    return true;
                }
            }
            return false;
        },
        deadline);
    return found;
}

Geometry WindowGeometry(const XServer& x, const std::string& window) {
    const CommandResult r = RunCommand(x.env() + "xwininfo -id " + window);
    Geometry g;
    // Takes the number after the first occurrence of the label; atoi skips the spaces between. A
    // missing label gives -1.
    auto field = [&](const std::string& label) {
        const std::size_t at = r.out.find(label);
        return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + label.size());
    };
    g.x = field("Absolute upper-left X:");
    g.y = field("Absolute upper-left Y:");
    g.width = field("Width:");
    g.height = field("Height:");
    return g;
}

// The message is left unquoted, so it can carry several arguments.
bool SendWindowMessage(const XServer& x, const std::string& message, const std::string& window) {
    return RunCommand(x.env() + Quote(FERNHOLLOW_E2E_X11_MESSAGE) + " " + message + " " + window)
               .status == 0;
}

int ColourCount(const XServer& x, const fs::path& file, const Geometry& region) {
    // For a region of 900 by 700 at 10, 20 this gives 900x700+10+20.
    const std::string crop = std::to_string(region.width) + "x" + std::to_string(region.height) +
                             "+" + std::to_string(region.x) + "+" + std::to_string(region.y);
    if (RunCommand(x.env() + "import -window root -crop " + crop + " " + Quote(file.string()))
            .status != 0)
        return -1;
    // %k is the number of distinct colours, so an evenly filled region gives 1. -1 means a tool
    // failed.
    const CommandResult r =
        RunCommand("convert " + Quote(file.string()) + " -format %k info: 2>/dev/null");
    return r.status == 0 ? std::atoi(r.out.c_str()) : -1;
}

MotifHints WindowMotifHints(const XServer& x, const std::string& window) {
    MotifHints hints;
    hints.text = RunCommand(x.env() + "xprop -id " + window + " _MOTIF_WM_HINTS").out;
    unsigned flags = 0;
    // All three numbers must be read; for a window without the property xprop prints other text,
    // and present is false.
    hints.present = std::sscanf(hints.text.c_str(), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = %x, %x, %x",
                                &flags, &hints.functions, &hints.decorations) == 3;
    return hints;
}

std::string ProgramHead(std::size_t length, const std::string& contentType) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: " + contentType + "\r\nCache-Control: no-cache\r\n\r\n";
}

std::vector<std::string> SiteFiles(const fs::path& site) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(site))
        if (entry.is_regular_file())
            files.push_back("/" + fs::relative(entry.path(), site).generic_string());
    // Directory iteration has no fixed order, so the list is sorted to be comparable.
    std::sort(files.begin(), files.end());
    return files;
}

std::string ContentTypeOf(const std::string& urlPath) {
    std::u16string path = Utf8ToUtf16(urlPath);
    // ContentTypeFor is given backslash paths: /css/a.css is looked up as \css\a.css.
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return Utf16ToUtf8(ContentTypeFor(path));
}

bool MakeCertificate(const fs::path& folder) {
    const fs::path key = folder / "key.pem";
    const fs::path cert = folder / "cert.pem";
    // The address stands in subjectAltName because clients check an IP address there; -nodes
    // leaves the key without a passphrase, so nothing prompts for one.
    if (RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                   "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                   Quote(key.string()) + " -out " + Quote(cert.string()) + " 2>/dev/null")
            .status != 0)
        return false;
    // Certificate and key go into one file, the form CivetWeb loads.
    std::ofstream(folder / "ssl_cert.pem") << ReadFile(cert) << ReadFile(key);
    return true;
}

bool PortOpen(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

bool PortFree(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Connections lingering in TIME_WAIT therefore do not make the port count as taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // as CivetWeb binds
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Listening is tried too, because on Linux two sockets with SO_REUSEADDR can both bind a port
    // while neither listens.
    const bool free =
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0;
    close(fd);
    return free;
}

// The arguments go to the shell as they are, so the caller quotes them. An HTTP error status does
// not by itself make curlStatus nonzero.
HttpReply Curl(const std::string& arguments) {
    test::TempDir folder("fh-e2e-");
    const fs::path head = folder.path() / "head";
    const fs::path body = folder.path() / "body";
    HttpReply reply;
    reply.curlStatus = RunCommand("curl -s --max-time 20 -D " + Quote(head.string()) + " -o " +
                                  Quote(body.string()) + " " + arguments)
                           .status;
    // Read before returning, as the temporary folder goes with this call.
    reply.head = ReadFile(head);
    reply.body = ReadFile(body);
    return reply;
}

}  // namespace fernhollow::e2e
