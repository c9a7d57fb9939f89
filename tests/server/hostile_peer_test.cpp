// The server against peers that do not play along, on real loopback sockets: clients
// that do not read, clients that send one byte at a time, bodies that never end or
// declare a terabyte, and a table of malformed and hostile requests. After every case
// the index page is still served byte for byte, and a probe client measures how long
// anyone else waited meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "platform/text.h"
#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::GetRequest;
using test::RawConnection;

const std::string& Index() {
    static const std::string page = "<html><body>hostile peers welcome</body></html>\n";
    return page;
}

// Larger than any socket buffer on the way, so a server that writes it to a client that
// does not read blocks in that write.
const std::string& Large() {
    static const std::string bytes = [] {
        std::string text(8 << 20, '\0');
        unsigned state = 5;
        for (char& c : text) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 16);
        }
        return text;
    }();
    return bytes;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

class HostilePeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pack_ = new std::vector<std::uint8_t>(
            test::BuildPack({{"index.html", Index()}, {"large.bin", Large()}}));
    }
    static void TearDownTestSuite() {
        delete pack_;
        pack_ = nullptr;
    }
    void TearDown() override {
        if (config_.serverContext != nullptr)
            StopServer(config_);
    }

    // More workers than the largest group of hostile clients, so what is measured is
    // whether one peer can hold up another, not how many workers there are (see the
    // slow peers in docs/security.md and num_threads).
    void Start(const char* requestTimeoutMs, bool withPack = true,
               const std::filesystem::path& documentRoot = {}, const char16_t* threads = u"80") {
        config_ = test::LoopbackConfig();
        config_.options.num_threads = threads;
        config_.options.request_timeout_ms = Utf8ToUtf16(requestTimeoutMs);
        config_.options.document_root = Utf8ToUtf16(documentRoot.string());
        if (ownProgram_) {  // the settings of a program made with fernhollow_add_program
            config_.program.fixedHead = false;
            config_.options.enable_keep_alive = u"yes";
            config_.options.keep_alive_timeout_ms = u"5000";
            config_.options.tcp_nodelay = u"1";
        }
        if (withPack) {
            config_.packData = pack_->data();
            config_.packSize = static_cast<std::int32_t>(pack_->size());
        }
        ASSERT_NE(StartServer(config_), nullptr);
        port_ = test::ServerPort(config_.serverContext);
    }

    std::string IndexResponse() const { return test::ExpectedResponse(Index(), "text/html"); }

    // The index page still comes back: exactly from the pack, as CivetWeb's file
    // response from disk.
    void ExpectIndexServed() {
        const std::string response = test::HttpExchange(port_, GetRequest("/"));
        if (config_.packData != nullptr) {
            EXPECT_EQ(response, IndexResponse());
        } else {
            EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << response;
            EXPECT_TRUE(response.ends_with("\r\n\r\n" + Index())) << response;
        }
    }

    // requests GETs of "/" one after another; the 99th percentile of their times. Every
    // answer must be the exact page.
    double ProbeP99(int requests) {
        std::vector<double> times;
        int wrong = 0;
        for (int i = 0; i < requests; ++i) {
            const auto start = Clock::now();
            wrong += test::HttpExchange(port_, GetRequest("/")) != IndexResponse();
            times.push_back(Seconds(Clock::now() - start));
        }
        EXPECT_EQ(wrong, 0);
        std::sort(times.begin(), times.end());
        return times[static_cast<std::size_t>(requests * 99 / 100)];
    }

    static std::vector<std::uint8_t>* pack_;
    bool ownProgram_ = false;  // set before Start
    ServerConfig config_;
    int port_ = 0;
};

std::vector<std::uint8_t>* HostilePeerTest::pack_ = nullptr;

TEST_F(HostilePeerTest, ClientsThatReadSlowlyOrNotAtAllHoldUpNobodyElse) {
    Start("5000");
    struct Case {
        int clients;
        int bytesPerSecond;  // 0: never reads
    };
    for (const Case row :
         {Case{1, 0}, Case{5, 0}, Case{50, 0}, Case{1, 100}, Case{5, 100}, Case{50, 100}}) {
        SCOPED_TRACE(testing::Message() << row.clients << " clients reading " << row.bytesPerSecond
                                        << " bytes per second");
        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < row.clients; ++i) {
            // Up to 90 s for the first bytes: the whole-entry exchange inflates 8 MiB per
            // client before its first byte, 50 at once (over 30 s on two loaded cores
            // under ThreadSanitizer).
            slow.push_back(std::make_unique<RawConnection>(port_, 90s, 4096));
            ASSERT_TRUE(slow.back()->Send(GetRequest("/large.bin")));
        }
        // Every slow client has its answer under way before the probe starts.
        for (auto& client : slow) ASSERT_FALSE(client->ReadSome(64).empty());
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done) {
                for (auto& client : slow) {
                    if (row.bytesPerSecond > 0)
                        client->ReadAvailable(static_cast<std::size_t>(row.bytesPerSecond / 10));
                }
                std::this_thread::sleep_for(100ms);
            }
        });
        const double p99 = ProbeP99(100);
        done = true;
        reader.join();
        EXPECT_LT(p99, 1.0);
        slow.clear();
        ExpectIndexServed();
    }
}

// Sends prefix, then one byte of trickle every 250 ms, until the server closes the
// connection; the seconds from the first byte to the close, or -1 when it stayed open
// for limit.
double TrickleUntilClosed(int port, const std::string& prefix, char trickle,
                          Clock::duration limit) {
    RawConnection connection(port, 1s);
    const auto start = Clock::now();
    if (!connection.Send(prefix))
        return Seconds(Clock::now() - start);
    while (Clock::now() - start < limit) {
        if (connection.WaitReadable(250ms)) {
            // A response may come first; the close is what counts.
            if (connection.ReadAvailable(65536).empty())
                return Seconds(Clock::now() - start);
            continue;
        }
        if (!connection.Send(std::string(1, trickle)))
            return Seconds(Clock::now() - start);
    }
    return -1;
}

TEST_F(HostilePeerTest, SlowSendersAreClosedWithinTheRequestTimeout) {
    // Each byte comes well within the timeout: only a deadline for the whole request
    // ends these connections.
    Start("3000");
    struct Case {
        const char* name;
        std::string prefix;
        char trickle;
    };
    const Case cases[] = {
        {"headers one byte at a time", "GET / HTTP/1.1\r\nX-Slow: ", 'a'},
        {"a POST body that never ends",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\na=", 'b'},
        {"a chunked body that never ends",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\na=",
         'c'},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        double closedAfter = 0;
        std::thread slow(
            [&] { closedAfter = TrickleUntilClosed(port_, row.prefix, row.trickle, 10s); });
        std::this_thread::sleep_for(200ms);
        const double p99 = ProbeP99(20);
        slow.join();
        EXPECT_GT(closedAfter, 0.0) << "still open after 10 s";
        // The close is seen at the trickle's next 250 ms step, and on two busy cores under
        // ThreadSanitizer the worker that ends the request may run up to about 1.3 s late;
        // a deadline twice the timeout, or one per byte, stays well beyond.
        EXPECT_GT(closedAfter, 3.0 - 0.5);
        EXPECT_LE(closedAfter, 3.0 + 2.0);
        EXPECT_LT(p99, 1.0);
        ExpectIndexServed();
    }
}

TEST_F(HostilePeerTest, PeersHoldingEveryWorkerDelayOthersOnlyUntilTheyTimeOut) {
    // As many peers sending their headers slowly as there are workers: nobody else is
    // served while they last, and the next request is served as soon as they time out.
    constexpr int kWorkers = 4;
    Start("1500", true, {}, u"4");
    std::vector<std::thread> peers;
    std::atomic<int> closed{0};
    for (int i = 0; i < kWorkers; ++i) {
        peers.emplace_back([&] {
            closed += TrickleUntilClosed(port_, "GET / HTTP/1.1\r\nX-Slow: ", 'a', 10s) > 0;
        });
    }
    std::this_thread::sleep_for(300ms);  // every worker is reading a slow head now
    const auto start = Clock::now();
    EXPECT_EQ(test::HttpExchange(port_, GetRequest("/")), IndexResponse());
    const double waited = Seconds(Clock::now() - start);
    for (std::thread& peer : peers) peer.join();
    EXPECT_EQ(closed.load(), kWorkers);
    EXPECT_GT(waited, 0.5);              // held while the peers had every worker ...
    EXPECT_LT(waited, 1.5 - 0.3 + 1.0);  // ... and served once their timeout ended them
}

// A client that reads nothing of a large answer holds its worker until the request timeout
// ends the answer's write, and no longer: not through a write of the rest of the answer
// after it, nor kept alive for a next request. With one worker, the next client is served
// as soon as that timeout has passed.
TEST_F(HostilePeerTest, AClientThatReadsNothingHoldsItsWorkerForOneRequestTimeout) {
    for (const bool own : {false, true}) {
        SCOPED_TRACE(own ? "a program of one's own" : "the demo exchange");
        ownProgram_ = own;
        Start("1500", true, {}, u"1");
        RawConnection reader(port_, 10s, 4096);
        ASSERT_TRUE(reader.Send(GetRequest("/large.bin")));
        ASSERT_FALSE(reader.ReadSome(64).empty());  // the answer's write has begun
        const auto start = Clock::now();
        const std::string answer =
            test::HttpExchange(port_, GetRequest("/", "Connection: close\r\n"));
        const double waited = Seconds(Clock::now() - start);
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + Index())) << answer;
        // The one worker was held until one timeout ended the write (CivetWeb's wait
        // ends 2 s after it began on Linux, 3 s under Wine), not also through a second
        // write and then the 5 s wait for a next request on the kept-alive connection.
        EXPECT_GT(waited, 0.5);
        EXPECT_LT(waited, 5.0);
        StopServer(config_);
        config_.serverContext = nullptr;
    }
}

TEST_F(HostilePeerTest, ADeclaredTerabyteIsAnsweredAndNotRead) {
    Start("5000");
    RawConnection connection(port_, 5s);
    ASSERT_TRUE(connection.Send(
        "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000000000\r\n\r\n"));
    // The client goes on sending; the server answers and closes long before a bound's
    // worth of it could matter.
    const auto start = Clock::now();
    const std::string junk(64 * 1024, 'x');
    std::string response;
    bool closed = false;
    std::size_t sent = 0;
    while (!closed && Clock::now() - start < 10s) {
        if (connection.WaitReadable(0ms)) {
            const std::string bytes = connection.ReadAvailable(1 << 20);
            closed = bytes.empty();
            response += bytes;
            continue;
        }
        const long n = connection.SendWithoutWaiting(junk);
        if (n == test::kSocketFailed) {
            // A reset for the bytes the server left unread fails our send, but its
            // answer, if it came first, still waits in our receive buffer.
            for (std::string bytes; !(bytes = connection.ReadAvailable(1 << 20)).empty();)
                response += bytes;
            closed = true;
        } else if (n > 0)
            sent += static_cast<std::size_t>(n);
        else
            connection.WaitReadable(10ms);
    }
    EXPECT_TRUE(closed) << "still open after 10 s and " << sent << " bytes";
    EXPECT_EQ(response, IndexResponse());
    EXPECT_LT(Seconds(Clock::now() - start), 2.0);
    EXPECT_LT(sent, static_cast<std::size_t>(kMaxPostBodyBytes) + (8u << 20))
        << "the server went on reading";
    ExpectIndexServed();
}

// Every file below folder, with its size.
std::set<std::pair<std::string, std::uintmax_t>> Snapshot(const std::filesystem::path& folder) {
    std::set<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        files.emplace(entry.path().string(), entry.is_regular_file() ? entry.file_size() : 0);
    }
    return files;
}

// "HTTP/1.0 " or "HTTP/1.1 ", a status from 100 to 599 and a blank.
bool StartsWithStatusLine(const std::string& response) {
    if (response.size() < 13 ||
        (response.rfind("HTTP/1.0 ", 0) != 0 && response.rfind("HTTP/1.1 ", 0) != 0))
        return false;
    const auto digit = [&](std::size_t i) { return response[i] >= '0' && response[i] <= '9'; };
    return response[9] >= '1' && response[9] <= '5' && digit(10) && digit(11) &&
           response[12] == ' ';
}

std::vector<std::pair<std::string, std::string>> BadRequests() {
    std::vector<std::pair<std::string, std::string>> rows = {
        {"dot segments", GetRequest("/../secret.txt")},
        {"deeper dot segments", GetRequest("/a/../../secret.txt")},
        {"escaped dots", GetRequest("/%2e%2e/secret.txt")},
        {"escaped dots and slash", GetRequest("/%2e%2e%2fsecret.txt")},
        {"escaped backslash", GetRequest("/..%5csecret.txt")},
        {"backslashes", GetRequest("/..\\..\\secret.txt")},
        {"NUL escape", GetRequest("/index.html%00.txt")},
        {"NUL escape before a climb", GetRequest("/%00/../secret.txt")},
        {"overlong UTF-8 dots", GetRequest("/%c0%ae%c0%ae/secret.txt")},
        {"overlong UTF-8 slash", GetRequest("/..%c0%afsecret.txt")},
        {"broken escapes", GetRequest("/%zz%4")},
        {"query full of escapes", GetRequest("/?%%%%=%00&&==%ff")},
        {"8 KB URI", GetRequest("/" + std::string(8 << 10, 'a'))},
        {"64 KB URI", GetRequest("/" + std::string(64 << 10, 'a'))},
        {"1 MB URI", GetRequest("/" + std::string(1 << 20, 'a'))},
        {"HTTP/0.9", "GET /\r\n\r\n"},
        {"unknown version", "GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n"},
        {"no target", "GET\r\n\r\n"},
        {"binary request line", std::string("\x00\x01\x02\xff GET / HTTP/1.1\r\n\r\n", 23)},
        {"bare line feeds", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n"},
        {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n"},
        {"header injection", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: a\rSet-Cookie: b\r\n\r\n"},
        {"negative length", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\n"},
        {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\na=1"},
        {"broken chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"absolute URI", "GET http://elsewhere/secret.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    std::string headers;
    for (int i = 0; i < 1000; ++i) headers += "X-H" + std::to_string(i) + ": v\r\n";
    rows.emplace_back("1,000 headers", GetRequest("/", headers));
    for (const char* method : {"PUT", "DELETE", "OPTIONS", "TRACE", "CONNECT", "PATCH", "PROPFIND",
                               "MKCOL", "LOCK", "UNLOCK", "COPY", "MOVE", "REPORT", "BREW"}) {
        rows.emplace_back(method, std::string(method) +
                                      " /made-by-request.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                      "Content-Length: 5\r\n\r\nhello");
    }
    return rows;
}

TEST_F(HostilePeerTest, BadRequestsGetAStatusOrAClosedConnectionAndTouchNothing) {
    // The disk branch serves a real folder beside a secret; the pack branch only the pack.
    test::TempDir dir;
    const std::filesystem::path site = dir / "www";
    test::WriteFile(site / "index.html", Index());
    test::WriteFile(dir / "secret.txt", "TOP-SECRET");
    for (const bool withPack : {true, false}) {
        SCOPED_TRACE(withPack ? "from the pack" : "from disk");
        Start("3000", withPack, site);
        const auto before = Snapshot(dir.path());
        for (const auto& [name, request] : BadRequests()) {
            SCOPED_TRACE(name);
            RawConnection connection(port_, 5s);
            connection.Send(request);  // the server may close before all of it is sent
            connection.ShutdownSend();
            const std::string response = connection.ReadAll();
            EXPECT_TRUE(response.empty() || StartsWithStatusLine(response))
                << response.substr(0, 200);
            EXPECT_EQ(response.find("TOP-SECRET"), std::string::npos);
        }
        EXPECT_EQ(Snapshot(dir.path()), before);
        ExpectIndexServed();
        StopServer(config_);
        config_.serverContext = nullptr;
    }
}

// Pipelining: the first answer closes the connection, the second request is never read.
TEST_F(HostilePeerTest, PipelinedRequestsGetTheFirstAnswerOnly) {
    Start("3000");
    EXPECT_EQ(test::HttpExchange(port_, GetRequest("/") + GetRequest("/large.bin")),
              IndexResponse());
}

}  // namespace
}  // namespace fernhollow
