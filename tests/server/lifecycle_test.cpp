// Start and stop: the browser-emulation value while the server runs, the registration
// of "/", a failed start, the server's threads under signals, and the fatal path of a pack
// image without records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/message_box.h"
#include "platform/program_folder.h"
#include "platform/registry.h"
#include "platform/shutdown.h"
#include "platform/text.h"
#include "server/browser_emulation.h"
#include "server/dispatcher.h"
#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

std::optional<std::uint32_t> EmulationValue() {
    return RegistryQueryDword(kBrowserEmulationKey, BrowserEmulationValueName());
}

class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override { ResetRegistry(); }
};

TEST_F(LifecycleTest, EmulationValueLivesWhileTheServerRuns) {
    EXPECT_EQ(BrowserEmulationValueName(), Utf8ToUtf16(ExecutableFileName()));
    ServerConfig config = test::LoopbackConfig();
    ASSERT_FALSE(EmulationValue().has_value());
    ASSERT_NE(StartServer(config), nullptr);
    EXPECT_EQ(EmulationValue(), 11001u);
    EXPECT_TRUE(RegistryKeyIsVolatile(kBrowserEmulationKey));
    ASSERT_EQ(config.requestHandlers.size(), 1u);
    EXPECT_EQ(config.requestHandlers.at(u"/").uri, u"/");
    EXPECT_EQ(config.requestHandlers.at(u"/").handler, &DispatchRequest);
    // A second registration for "/" changes nothing.
    EXPECT_EQ(RegisterRequestHandler(
                  config, [](mg_connection*, void*) { return 1; }, u"/"),
              0);
    EXPECT_EQ(config.requestHandlers.at(u"/").handler, &DispatchRequest);
    EXPECT_EQ(StopServer(config), 0);
    EXPECT_FALSE(EmulationValue().has_value());
    EXPECT_NE(config.serverContext, nullptr);  // the record is not cleared
}

TEST_F(LifecycleTest, AFailedStartLeavesTheValueAndTheRegistration) {
    // A port that is taken: the test listens on it itself.
    const test::SocketHandle taken = test::OpenTcpSocket();
    ASSERT_TRUE(test::BindSocket(taken, test::kLoopbackAddress, 0));
    ASSERT_TRUE(test::ListenOn(taken, 1));

    ServerConfig config = test::LoopbackConfig();
    config.options.listening_ports =
        u"127.0.0.1:" + Utf8ToUtf16(std::to_string(test::LocalPort(taken)));
    EXPECT_EQ(StartServer(config), nullptr);
    EXPECT_EQ(config.serverContext, nullptr);
    EXPECT_EQ(EmulationValue(), 11001u);
    EXPECT_TRUE(config.requestHandlers.contains(u"/"));
    EXPECT_EQ(RegisterRequestHandler(config, DispatchRequest, u"/other"), -1);
    EXPECT_TRUE(config.requestHandlers.contains(u"/other"));
    test::CloseSocket(taken);
}

TEST_F(LifecycleTest, AnOptionCivetWebDoesNotKnowFailsTheStart) {
    ServerConfig config = test::LoopbackConfig();
    config.options.websocket_root = u"/tmp";  // this CivetWeb is built without websockets
    EXPECT_EQ(StartServer(config), nullptr);
}

TEST_F(LifecycleTest, ClearingAnAbsentValueChangesNothing) {
    EXPECT_EQ(ClearBrowserEmulation(), 0);  // no key
    EXPECT_EQ(SetBrowserEmulation(), 0);
    EXPECT_EQ(ClearBrowserEmulation(), 0);
    EXPECT_EQ(ClearBrowserEmulation(), 0);  // key, no value
    EXPECT_FALSE(EmulationValue().has_value());
    SetRegistryReadOnly(true);
    EXPECT_EQ(SetBrowserEmulation(), 0);
    SetRegistryReadOnly(false);
    EXPECT_FALSE(EmulationValue().has_value());
}

#if !defined(_WIN32)
// A signal that one of CivetWeb's threads takes ends the wait it is in early (EINTR), and a
// worker whose wait for its next connection ends so leaves the server for good: the
// connection handed to it later is never answered. Every other thread of the process (the
// server's among them) is sent a signal whose handler does not restart what it interrupts,
// as a process with an interval timer or a signal handler of a library gets them; the
// server must answer every request after it.
TEST_F(LifecycleTest, SignalsDoNotStopTheServersThreads) {
    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) {};
    sigemptyset(&interrupting.sa_mask);
    interrupting.sa_flags = 0;  // no SA_RESTART
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR2, &interrupting, &before), 0);
    const std::vector<std::uint8_t> pack = test::BuildPack({{"index.html", "<p>fern</p>"}});
    ServerConfig config = test::LoopbackConfig();
    config.packData = pack.data();
    config.packSize = static_cast<std::int32_t>(pack.size());
    config.options.num_threads = u"2";
    ASSERT_NE(StartServer(config), nullptr);
    const int port = test::ServerPort(config.serverContext);
    const auto answered = [&] {
        test::RawConnection connection(port, std::chrono::seconds(5));
        connection.Send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return connection.ReadAll().rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
    };
    ASSERT_TRUE(answered());
    // Both workers back in their wait for a connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    int signalled = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
        if (thread != self && syscall(SYS_tgkill, getpid(), thread, SIGUSR2) == 0)
            ++signalled;
    }
    EXPECT_GE(signalled, 3);  // the master and the two workers at least
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(answered()) << "request " << i;
    StopServer(config);
    sigaction(SIGUSR2, &before, nullptr);
}
#endif

void ReportEmulationAtExit() {
    std::fprintf(stderr, "emulation %s\n", EmulationValue().has_value() ? "present" : "absent");
}

// The image yields no records: the box, the value removed and exit code 0, ended from the
// worker thread (the request never gets an answer).
void FailingRequest(const std::vector<std::uint8_t>& image, std::int32_t size) {
    SetMessageBoxBackend(nullptr);  // standard error, where the death test reads it
    SetShutdownHook(ReportEmulationAtExit);
    static ServerConfig config;
    config = test::LoopbackConfig();
    config.packData = image.data();
    config.packSize = size;
    if (StartServer(config) == nullptr)
        std::abort();
    std::fprintf(stderr, "emulation before: %s\n",
                 EmulationValue().has_value() ? "present" : "absent");
    test::HttpExchange(test::ServerPort(config.serverContext),
                       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::abort();  // not reached: the worker ends the process first
}

// The child's standard error: "emulation before: present" and a line end, the box
// ("Quoddle", a colon or not, " Failed to Catch Archive"), then "emulation absent", with
// anything between. A matcher of its own, as gtest's regular expressions on Windows have
// no groups or alternatives (and GCC 12 warns inside <regex> under the sanitizers).
class ShowsTheFailureInOrder : public testing::MatcherInterface<const std::string&> {
  public:
    bool MatchAndExplain(const std::string& text, testing::MatchResultListener*) const override {
        const std::string before = "emulation before: present\n";
        const std::size_t at = text.find(before);
        if (at == std::string::npos)
            return false;
        std::size_t boxEnd = std::string::npos;
        for (const std::string spelling :
             {"Quoddle: Failed to Catch Archive", "Quoddle Failed to Catch Archive"}) {
            const std::size_t box = text.find(spelling, at + before.size());
            if (box != std::string::npos)
                boxEnd = std::min(boxEnd, box + spelling.size());
        }
        return boxEnd != std::string::npos &&
               text.find("emulation absent", boxEnd) != std::string::npos;
    }
    void DescribeTo(std::ostream* out) const override {
        *out << "holds \"emulation before: present\\n\", \"Quoddle:? Failed to Catch "
                "Archive\" and \"emulation absent\" in this order";
    }
};

TEST_F(LifecycleTest, AnImageWithoutRecordsEndsTheProcessWithCode0) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::uint8_t> image(64, 0);
    const testing::Matcher<const std::string&> expected(new ShowsTheFailureInOrder);
    EXPECT_EXIT(FailingRequest(image, 0), testing::ExitedWithCode(0), expected);
}

}  // namespace
}  // namespace fernhollow
