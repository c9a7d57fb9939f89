// How long a program of one's own lets its answers be reused: kept-alive connections give
// way to connections waiting for a worker, an answer that ends its connection says so, and
// files other than pages may be cached for the program's max-age.
#include "server/answer_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "fernhollow/bridge.h"
#include "server/dispatcher.h"
#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

using namespace std::chrono_literals;

TEST(CacheControlLine, PagesAreRevalidatedOtherFilesReusedForTheMaxAge) {
    struct Case {
        std::u16string type;
        std::uint32_t maxAge;
        std::string line;
    };
    const std::string revalidate = "Cache-Control: no-cache\r\n";
    const std::string reuse = "Cache-Control: private, max-age=600\r\n";
    const Case cases[] = {
        {u"text/html; charset=utf-8", 600, revalidate},
        {u"text/html", 600, revalidate},
        {u"application/xhtml+xml", 600, revalidate},
        {u"text/css; charset=utf-8", 600, reuse},
        {u"text/javascript; charset=utf-8", 600, reuse},
        {u"image/png", 600, reuse},
        {u"application/json", 600, reuse},
        {u"text/css; charset=utf-8", 0, revalidate},
        {u"image/png", 0, revalidate},
        {u"image/png", 5, "Cache-Control: private, max-age=5\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CacheControlLine(c.type, c.maxAge), c.line)
            << std::string(c.type.begin(), c.type.end()) << " " << c.maxAge;
}

TEST(HttpDate, IsAnImfFixdateInUtc) {
    using namespace std::chrono;
    struct Case {
        std::int64_t seconds;
        std::string text;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {951825600, "Tue, 29 Feb 2000 12:00:00 GMT"},
        {1798761599, "Thu, 31 Dec 2026 23:59:59 GMT"},
        {4102444800, "Fri, 01 Jan 2100 00:00:00 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpDate(system_clock::time_point(seconds(c.seconds))), c.text);
        // A fraction of a second does not round up.
        EXPECT_EQ(HttpDate(system_clock::time_point(seconds(c.seconds) + milliseconds(999))),
                  c.text);
    }
}

// Whether the answer's head holds the whole header line ("Name: value").
bool HeadHasLine(const std::string& answer, const std::string& line) {
    return answer.substr(0, answer.find("\r\n\r\n") + 2).find("\r\n" + line + "\r\n") !=
           std::string::npos;
}

bool SaysClose(const std::string& answer) {
    return HeadHasLine(answer, "Connection: close");
}

class OwnProgramServer : public ::testing::Test {
  protected:
    void Start(const char16_t* threads, std::uint32_t maxAge = 0,
               std::vector<std::string> allowedOrigins = {}) {
        // A route of the program, answering like the hook (routes are the process's).
        static const bool routed = [] {
            Route("GET", "/route", [](const Request&) {
                Response response;
                response.body = "from the route\n";
                return response;
            });
            // One that dates its answer itself, and a bound function (the bridge in use).
            Route("GET", "/dated-route", [](const Request&) {
                Response response;
                response.headers["Date"] = "Thu, 01 Jan 1970 00:00:00 GMT";
                return response;
            });
            Bind("bridge-in-use", [](const nlohmann::json&) { return nlohmann::json(); });
            return true;
        }();
        (void)routed;
        pack_ = test::BuildPack({{"index.html", "<p>fern</p>"},
                                 {"site.css", "p { color: green; }\n"},
                                 {"logo.png", std::string("\x89PNG\r\n\x1a\n", 8)}});
        config_ = test::LoopbackConfig();
        config_.packData = pack_.data();
        config_.packSize = static_cast<std::int32_t>(pack_.size());
        config_.program.fixedHead = false;
        config_.program.answerMissingPaths = true;
        config_.program.cacheMaxAgeSeconds = maxAge;
        config_.program.allowedOrigins = std::move(allowedOrigins);
        config_.queryHandler = AnswerFromAHook;
        config_.options.num_threads = threads;
        config_.options.enable_keep_alive = u"yes";
        config_.options.keep_alive_timeout_ms = u"5000";
        config_.options.tcp_nodelay = u"1";
        ASSERT_NE(StartServer(config_), nullptr);
        port_ = test::ServerPort(config_.serverContext);
    }
    void TearDown() override { StopServer(config_); }

    // A query hook that answers every request with a query itself.
    static std::int32_t AnswerFromAHook(mg_connection* connection, RequestData*) {
        constexpr std::string_view kBody = "from the hook\n";
        SendDataOrFile(connection, u"hook.txt", reinterpret_cast<const std::uint8_t*>(kBody.data()),
                       static_cast<std::int32_t>(kBody.size()));
        return 200;
    }

    std::vector<std::uint8_t> pack_;
    ServerConfig config_;
    int port_ = 0;
};

// Every worker held by a kept-alive peer that keeps asking: CivetWeb would keep each
// connection on its worker for as long as the peer asks within the idle limit, and a new
// connection would wait until the peers stop. The waiting connection makes the next
// answer on a held connection its last.
TEST_F(OwnProgramServer, KeptAlivePeersThatKeepAskingGiveWayToAWaitingConnection) {
    constexpr int kWorkers = 4;
    Start(u"4");
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::atomic<int> closes{0};
    std::vector<std::thread> peers;
    for (int i = 0; i < kWorkers; ++i) {
        peers.emplace_back([&] {
            auto connection = std::make_unique<test::RawConnection>(port_);
            while (!stop) {
                if (!connection->Send(test::GetRequest("/site.css")))
                    break;
                const std::string answer = test::ReadOneAnswer(*connection);
                if (answer.empty())
                    break;
                ++asked;
                if (SaysClose(answer)) {
                    ++closes;
                    // The server ends the connection after such an answer; a browser would
                    // open another one, which queues behind the waiting connection.
                    EXPECT_TRUE(connection->WaitForClose(5s));
                    connection = std::make_unique<test::RawConnection>(port_);
                }
                std::this_thread::sleep_for(200ms);
            }
        });
    }
    // Every worker has a peer once each has been answered.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (asked < kWorkers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(asked.load(), kWorkers);

    // The probe gets its answer while the peers still ask (they never pause for the idle
    // limit, so without giving way it would wait for as long as they run).
    test::RawConnection probe(port_, 8s);
    ASSERT_TRUE(probe.Send(test::GetRequest("/index.html")));
    const std::string answer = test::ReadOneAnswer(probe);
    const bool peersStillAsking = !stop;
    stop = true;
    for (std::thread& peer : peers) peer.join();
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    EXPECT_TRUE(peersStillAsking);
    EXPECT_GE(closes.load(), 1);
}

// A waiting connection takes one held connection's turn, not every answer's: with every
// worker held and one connection waiting, the held peers all ask at once, and exactly one of
// the answers says Connection: close (the waiting connection then has that worker); the others,
// written within the same 100 ms, keep their connections.
TEST_F(OwnProgramServer, OneWaitingConnectionEndsOneHeldConnection) {
    constexpr int kWorkers = 4;
    Start(u"4");
    std::vector<std::unique_ptr<test::RawConnection>> held;
    for (int i = 0; i < kWorkers; ++i) {
        held.push_back(std::make_unique<test::RawConnection>(port_));
        ASSERT_TRUE(held.back()->Send(test::GetRequest("/site.css")));
        ASSERT_FALSE(SaysClose(test::ReadOneAnswer(*held.back())));
    }
    test::RawConnection probe(port_, 8s);
    ASSERT_TRUE(probe.Send(test::GetRequest("/index.html")));
    // Rounds of one request on every held connection at once, until the probe, once accepted
    // and waiting, takes a turn.
    int closes = 0;
    for (int round = 0; round < 20 && closes == 0; ++round) {
        std::this_thread::sleep_for(100ms);
        for (auto& connection : held) ASSERT_TRUE(connection->Send(test::GetRequest("/site.css")));
        for (auto& connection : held) {
            const std::string answer = test::ReadOneAnswer(*connection);
            EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
            closes += SaysClose(answer) ? 1 : 0;
        }
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(test::ReadOneAnswer(probe).substr(0, 15), "HTTP/1.1 200 OK");
}

// A request that asks to close, or one CivetWeb will not keep alive, gets an answer that
// says Connection: close, and the connection ends after it; a plain HTTP/1.1 request's
// answer says nothing of closing and the connection takes the next request. An HTTP/1.0
// request that asks to keep its connection is told that it is kept.
TEST_F(OwnProgramServer, AnAnswerThatEndsItsConnectionSaysSo) {
    Start(u"4", 0, {"https://app.example"});
    struct Case {
        std::string request;
        bool closes;
    };
    const Case cases[] = {
        {"GET /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
        {"GET /site.css HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", false},
        {"GET /missing HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n", false},
        {"GET /route HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", false},
        {"GET /route HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
        {"GET /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
        {"GET /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Close\r\n\r\n", true},
        {"GET /site.css HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"HEAD /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
        {"GET /missing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
        {"HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: *\r\nConnection: close\r\n\r\n",
         true},
        // Answers whose fixed heads say close end kept-alive connections too: refusals,
        // an allowed pre-check, a hook's answer.
        {"GET /site.css HTTP/1.1\r\nHost: other.example\r\n\r\n", true},
        {"GET /site.css HTTP/1.1\r\n\r\n", true},
        {"DELETE /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n\r\n",
         true},
        {"OPTIONS /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://app.example\r\n"
         "Access-Control-Request-Method: PUT\r\n\r\n",
         true},
        {"GET /site.css?from=hook HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
    };
    for (const Case& c : cases) {
        test::RawConnection connection(port_, 5s);
        ASSERT_TRUE(connection.Send(c.request));
        const bool toHead = c.request.substr(0, 5) == "HEAD ";
        const std::string answer = test::ReadOneAnswer(connection, toHead);
        ASSERT_FALSE(answer.empty()) << c.request;
        EXPECT_EQ(SaysClose(answer), c.closes) << c.request << answer;
        const bool http10 = c.request.find(" HTTP/1.0\r\n") != std::string::npos;
        EXPECT_EQ(HeadHasLine(answer, "Connection: keep-alive"), http10 && !c.closes)
            << c.request << answer;
        if (c.closes) {
            EXPECT_TRUE(connection.WaitForClose(3s)) << c.request;
        } else {
            ASSERT_TRUE(connection.Send(c.request));
            EXPECT_EQ(test::WithoutDate(test::ReadOneAnswer(connection, toHead)),
                      test::WithoutDate(answer))
                << c.request;
        }
    }
}

// The Cache-Control of each kind of answer from the pack, with the program's max-age set.
TEST_F(OwnProgramServer, FilesOtherThanPagesMayBeReusedForTheMaxAge) {
    Start(u"4", 600);
    const std::string reuse = "\r\nCache-Control: private, max-age=600\r\n";
    const std::string revalidate = "\r\nCache-Control: no-cache\r\n";
    struct Case {
        std::string target;
        std::string extra;
        std::string status;
        std::string cacheControl;
    };
    const Case cases[] = {
        {"/", "", "200", revalidate},
        {"/index.html", "", "200", revalidate},
        {"/site.css", "", "200", reuse},
        {"/site.css", "Accept-Encoding: gzip\r\n", "200", reuse},
        {"/logo.png", "Range: bytes=0-3\r\n", "206", reuse},
        {"/logo.png", "If-None-Match: *\r\n", "304", reuse},
        {"/index.html", "If-None-Match: *\r\n", "304", revalidate},
        {"/missing.css", "", "404", revalidate},
    };
    for (const Case& c : cases) {
        const std::string answer = test::HttpExchange(port_, test::GetRequest(c.target, c.extra));
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        EXPECT_EQ(head.substr(9, 3), c.status) << c.target << " " << c.extra << head;
        EXPECT_NE(head.find(c.cacheControl), std::string::npos) << c.target << " " << head;
        EXPECT_EQ(head.find("Cache-Control:"), head.rfind("Cache-Control:")) << head;
    }
}

// With another origin allowed, every answer varies on Origin: a cache must not give the
// answer to a request without one (no Access-Control-Allow-Origin) to the allowed origin's.
TEST_F(OwnProgramServer, WithOtherOriginsAllowedEveryAnswerVariesOnOrigin) {
    Start(u"4", 600, {"https://app.example"});
    struct Case {
        std::string target;
        std::string extra;
        bool allowOrigin;
    };
    const Case cases[] = {
        {"/site.css", "", false},
        {"/site.css", "Origin: https://app.example\r\n", true},
        {"/site.css", "Accept-Encoding: gzip\r\n", false},
        {"/logo.png", "If-None-Match: *\r\n", false},
        {"/missing.css", "", false},
    };
    for (const Case& c : cases) {
        const std::string answer = test::HttpExchange(port_, test::GetRequest(c.target, c.extra));
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        EXPECT_NE(head.find("\r\nVary: Origin\r\n"), std::string::npos) << c.target << head;
        EXPECT_EQ(
            head.find("Access-Control-Allow-Origin: https://app.example\r\n") != std::string::npos,
            c.allowOrigin)
            << c.target << head;
    }
}

// Every answer of a program of one's own says when it was made, once: the file answers,
// the routes', the hooks', the bridge script, refusals and approved pre-checks.
TEST_F(OwnProgramServer, EveryAnswerCarriesItsDate) {
    Start(u"4", 600, {"https://app.example"});
    const std::string requests[] = {
        test::GetRequest("/site.css"),
        test::GetRequest("/site.css", "Accept-Encoding: gzip\r\n"),
        test::GetRequest("/logo.png", "Range: bytes=0-3\r\n"),
        test::GetRequest("/logo.png", "Range: bytes=9-\r\n"),
        test::GetRequest("/logo.png", "If-None-Match: *\r\n"),
        test::GetRequest("/missing.css"),
        test::GetRequest("/route"),
        test::GetRequest("/dated-route"),
        test::GetRequest("/site.css?from=hook"),
        test::GetRequest("/_fernhollow/bridge.js"),
        "HEAD /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        "GET /site.css HTTP/1.1\r\nHost: other.example\r\n\r\n",
        "DELETE /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://evil.example\r\n\r\n",
        "OPTIONS /site.css HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: https://app.example\r\n"
        "Access-Control-Request-Method: PUT\r\n\r\n",
    };
    for (const std::string& request : requests) {
        const auto before = std::chrono::system_clock::now();
        const std::string answer = test::HttpExchange(port_, request);
        const auto after = std::chrono::system_clock::now();
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        const std::size_t at = head.find("\r\nDate: ");
        ASSERT_NE(at, std::string::npos) << request << head;
        EXPECT_EQ(at, head.rfind("\r\nDate: ")) << head;
        const std::string date = head.substr(at + 8, head.find("\r\n", at + 2) - at - 8);
        EXPECT_TRUE(date == HttpDate(before) || date == HttpDate(after)) << date;
    }
}

}  // namespace
}  // namespace fernhollow
