// The request timeout a body deadline uses, and deadlines that end before the watchdog
// reaches them (every POST body read in time disarms its deadline while the watchdog
// waits for it; under AddressSanitizer a watchdog that kept a reference to a gone
// deadline is caught here).
#include "server/read_deadline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

using namespace std::chrono_literals;

std::atomic<std::chrono::milliseconds> g_timeout{0ms};

int TimeoutHandler(mg_connection* connection, void*) {
    g_timeout = RequestTimeout(connection);
    return 204;
}

TEST(ReadDeadline, TheRequestTimeoutIsTheConfiguredOneElseCivetWebsDefault) {
    for (const auto& [option, expected] :
         {std::pair{u"", 30000ms}, std::pair{u"1234", 1234ms}, std::pair{u"0", 30000ms}}) {
        ServerConfig config = test::LoopbackConfig();
        config.options.request_timeout_ms = option;
        ASSERT_NE(StartServer(config), nullptr);
        mg_set_request_handler(config.serverContext, "/", TimeoutHandler, nullptr);
        // With "0" CivetWeb gives the request head no time at all: a head that has not
        // arrived when the worker first looks ends the connection unanswered (now and then
        // under Wine). Such an exchange never reaches the handler and is made again.
        g_timeout = 0ms;
        for (int attempt = 0; attempt < 20 && g_timeout.load() == 0ms; ++attempt)
            test::HttpExchange(test::ServerPort(config.serverContext), test::GetRequest("/"));
        EXPECT_EQ(g_timeout.load(), expected);
        StopServer(config);
    }
}

TEST(ReadDeadline, DeadlinesDisarmedBeforeTheyPassLeaveTheWatchdogSound) {
    ServerConfig config = test::LoopbackConfig();
    config.options.request_timeout_ms = u"200";
    config.postHandler = [](mg_connection*, RequestData*) -> std::int32_t { return 204; };
    ASSERT_NE(StartServer(config), nullptr);
    const int port = test::ServerPort(config.serverContext);
    const std::string post = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\na=1";
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 20; ++i) test::HttpExchange(port, post);
        // The watchdog wakes at the deadlines of bodies long since read.
        std::this_thread::sleep_for(300ms);
    }
    // A deadline that does pass still ends its read.
    test::RawConnection slow(port, 5s);
    ASSERT_TRUE(slow.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9\r\n\r\na="));
    EXPECT_TRUE(slow.WaitForClose(2s));
    StopServer(config);
}

}  // namespace
}  // namespace fernhollow
