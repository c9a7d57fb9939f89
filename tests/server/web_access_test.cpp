// Who the server answers: host names (DNS rebinding), origins (cross-site reads and
// changes), allowed origins, and a path cut by an encoded NUL. The rules' text parsing
// as tables, then whole exchanges with a real CivetWeb on loopback, byte for byte, with
// hooks that record whether they ran.
#include "server/web_access.h"

#include <gtest/gtest.h>

#include <atomic>

#include "server/dispatcher_internal.h"
#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

// Serialising lowers the case of scheme and host and drops a port that is the scheme's default,
// 443 for https and 80 for http, so two spellings of one origin compare equal as text. Anything
// beyond scheme, host and port is refused, even a single trailing slash, as are an empty port and
// one above 65535.
TEST(WebAccessText, OriginsParseToTheirSerialisedForm) {
    const struct {
        const char* text;
        const char* serialised;  // "" when the text is no origin
    } cases[] = {
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"HTTP://LocalHost:8080", "http://localhost:8080"},
        {"https://127.0.0.1:443", "https://127.0.0.1"},
        {"https://127.0.0.1", "https://127.0.0.1"},
        {"http://127.0.0.1:80", "http://127.0.0.1"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"null", ""},
        {"file://", ""},
        {"http://", ""},
        {"http://a/", ""},
        {"http://user@a", ""},
        {"http://a:", ""},
        {"http://a:65536", ""},
        {"http://a:-1", ""},
        {"http://[::1", ""},
        {"ftp://a", ""},
    };
    for (const auto& c : cases) {
        const std::optional<Origin> origin = ParseOrigin(c.text);
        EXPECT_EQ(origin ? SerialiseOrigin(*origin) : "", c.serialised) << c.text;
    }
    // OriginOfUrl takes a whole URL, where ParseOrigin refuses user data and paths: here u:p@, the
    // path, the query and the fragment all fall away and only scheme, host and port remain.
    const std::optional<Origin> referer = OriginOfUrl("http://u:p@127.0.0.1:8080/a/b?c#d");
    ASSERT_TRUE(referer.has_value());
    EXPECT_EQ(SerialiseOrigin(*referer), "http://127.0.0.1:8080");
}

TEST(WebAccessText, HostHeadersAndAddresses) {
    const struct {
        const char* header;
        const char* host;  // "" when malformed
        bool ipLiteral;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"192.168.1.20", "192.168.1.20", true},
        {"[::1]:8080", "[::1]", true},
        {"[fe80::1%25eth0]", "[fe80::1%25eth0]", false},
        {"LOCALHOST.:8080", "localhost", false},
        {"evil.example", "evil.example", false},
        {"1.2.3.4.5", "1.2.3.4.5", false},
        {"256.1.1.1", "256.1.1.1", false},
        {"127.1", "127.1", false},
        {"2130706433", "2130706433", false},
        {"a:b", "", false},
        {"a b", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const std::string host = HostOfHeader(c.header);
        EXPECT_EQ(host, c.host) << c.header;
        EXPECT_EQ(IsIpLiteral(host), c.ipLiteral) << c.header;
    }
    EXPECT_FALSE(ListensBeyondLoopback("127.0.0.1:8080,[::1]:8080,127.0.0.1:0s"));
    EXPECT_TRUE(ListensBeyondLoopback("8080"));
    EXPECT_TRUE(ListensBeyondLoopback("127.0.0.1:8080, 443s"));
    EXPECT_TRUE(ListensBeyondLoopback("+8080"));
    EXPECT_TRUE(ListensBeyondLoopback("0.0.0.0:8080"));
    EXPECT_TRUE(ListensBeyondLoopback("[::]:8080"));
}

// ---- whole exchanges ------------------------------------------------------------------

std::atomic<int> postHookRuns{0};
std::atomic<int> queryHookRuns{0};

// Has elements.html answer every post, as the demo programs' hook does.
std::int32_t CountingPostHook(mg_connection*, RequestData* request) {
    // Hooks run on the server's threads while the test thread reads the count, so the counter is
    // atomic.
    ++postHookRuns;
    // Returning 0 after changing the path lets the dispatcher go on and serve the new entry, so an
    // accepted POST to / is recognisable by the elements page.
    request->path = u"\\elements.html";
    return 0;
}

// Answers x.json?... itself with a small JSON body, as a program's data hook would.
std::int32_t JsonQueryHook(mg_connection* connection, RequestData* request) {
    ++queryHookRuns;
    // 0 means not handled here, so queries on other paths go on to the pack.
    if (request->path != u"\\x.json")
        return 0;
    static const std::string json = "{\"secret\":1}";
    return SendDataOrFile(connection, u"x.json", reinterpret_cast<const std::uint8_t*>(json.data()),
                          static_cast<std::int32_t>(json.size())) > 0
               ? 200
               : 500;
}

// The pack and the expected bodies both come from this one map, so changing a page here changes
// both sides of the comparison.
const test::SiteFiles& Site() {
    static const test::SiteFiles files = {
        {"index.html", "<p>index</p>\n"},
        {"elements.html", "<p>elements</p>\n"},
    };
    return files;
}

// These refusals are compared byte for byte, including the header order: Content-Length comes
// before Connection here, the reverse of ExpectedResponse.
const std::string kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kMisdirected =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The pack is built once for the suite, while each test starts its own server through Start,
// because the settings differ from test to test.
class WebAccessTest : public ::testing::Test {
  protected:
    // config_ points into these bytes without owning them. They are freed only in
    // TearDownTestSuite, after the last test's TearDown has stopped its server.
    static void SetUpTestSuite() { pack_ = new std::vector<std::uint8_t>(test::BuildPack(Site())); }
    static void TearDownTestSuite() {
        delete pack_;
        pack_ = nullptr;
    }

    void TearDown() override {
        // The context is null when a test never called Start or when StartServer failed, and then
        // there is nothing to stop.
        if (config_.serverContext != nullptr)
            StopServer(config_);
    }

    void Start(ProgramSettings settings = {}) {
        config_ = test::LoopbackConfig();
        config_.packData = pack_->data();
        config_.packSize = static_cast<std::int32_t>(pack_->size());
        config_.postHandler = CountingPostHook;
        config_.queryHandler = JsonQueryHook;
        config_.program = std::move(settings);
        ASSERT_NE(StartServer(config_), nullptr);
        // The system picks the port during StartServer, so port_ and own_ hold real values only
        // after this point. Tests must call Start before they build a Host or Origin line.
        port_ = test::ServerPort(config_.serverContext);
        own_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // One request: method and target, the Host line ("" for none), further header lines.
    std::string Exchange(const std::string& method, const std::string& target,
                         const std::string& host, const std::string& headers = "",
                         const std::string& version = "HTTP/1.1") {
        std::string request = method + " " + target + " " + version + "\r\n";
        if (!host.empty())
            request += "Host: " + host + "\r\n";
        // The text goes in unchanged, so each header line in it must end with its own CRLF. A test
        // can also put a Host line here, to send a second one or to spell its name differently.
        request += headers;
        // The length 3 is that of the body a=1 added below; change both together. DELETE and
        // OPTIONS go out without a body.
        if (method == "POST" || method == "PUT")
            request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n";
        request += "\r\n";
        if (method == "POST" || method == "PUT")
            request += "a=1";
        return test::HttpExchange(port_, request);
    }

    static std::vector<std::uint8_t>* pack_;
    ServerConfig config_;
    int port_ = 0;
    std::string own_;  // the server's own origin on 127.0.0.1
};

std::vector<std::uint8_t>* WebAccessTest::pack_ = nullptr;

TEST_F(WebAccessTest, OriginsMethodsAndHostNames) {
    Start();
    const std::string port = std::to_string(port_);
    const std::string index = test::ExpectedResponse(Site().at("index.html"), "text/html");
    const std::string elements = test::ExpectedResponse(Site().at("elements.html"), "text/html");
    const std::string json = test::ExpectedResponse("{\"secret\":1}", "application/json");
    const struct {
        const char* name;
        std::string method, target, host, headers;
        std::string response;  // complete bytes the client reads
        // Whether this row's request must reach CountingPostHook; the global counter has the same
        // name.
        bool postHookRuns;
    } cases[] = {
        // The site's own pages: today's exact answers.
        {"GET, own host", "GET", "/", "127.0.0.1:" + port, "", index, false},
        {"GET, host without port", "GET", "/", "127.0.0.1", "", index, false},
        {"GET, localhost", "GET", "/", "localhost:" + port, "", index, false},
        {"GET, IPv6 literal", "GET", "/", "[::1]:" + port, "", index, false},
        {"GET, a network address", "GET", "/", "192.168.7.9:" + port, "", index, false},
        {"POST, own origin", "POST", "/", "127.0.0.1:" + port, "Origin: " + own_ + "\r\n", elements,
         true},
        {"POST, own origin by localhost", "POST", "/", "127.0.0.1:" + port,
         "Origin: http://localhost:" + port + "\r\n", elements, true},
        {"POST, own origin by its Referer", "POST", "/", "127.0.0.1:" + port,
         "Referer: " + own_ + "/index.html\r\n", elements, true},
        {"POST, the origin of the address it was sent to", "POST", "/", "192.168.7.9:" + port,
         "Origin: http://192.168.7.9:" + port + "\r\n", elements, true},
        {"POST without Origin or Referer (curl, older engines)", "POST", "/", "127.0.0.1:" + port,
         "", elements, true},
        {"GET with a query from another origin", "GET", "/x.json?a=1", "127.0.0.1:" + port,
         "Origin: http://x\r\n", json, false},
        {"OPTIONS without a pre-check", "OPTIONS", "/", "127.0.0.1:" + port, "", index, false},
        // Other origins: no change reaches a hook, no pre-check is approved.
        {"POST, other origin", "POST", "/", "127.0.0.1:" + port, "Origin: http://x\r\n", kForbidden,
         false},
        {"POST, own host on another port", "POST", "/", "127.0.0.1:" + port,
         "Origin: http://127.0.0.1:1\r\n", kForbidden, false},
        {"POST, own host without the port", "POST", "/", "127.0.0.1:" + port,
         "Origin: http://127.0.0.1\r\n", kForbidden, false},
        {"POST, own port over TLS", "POST", "/", "127.0.0.1:" + port,
         "Origin: https://127.0.0.1:" + port + "\r\n", kForbidden, false},
        {"POST, another loopback address", "POST", "/", "127.0.0.1:" + port,
         "Origin: http://127.0.0.2:" + port + "\r\n", kForbidden, false},
        {"POST, Origin null (sandbox, file://)", "POST", "/", "127.0.0.1:" + port,
         "Origin: null\r\n", kForbidden, false},
        {"POST, other Referer", "POST", "/", "127.0.0.1:" + port, "Referer: http://x/form.html\r\n",
         kForbidden, false},
        {"PUT, other origin", "PUT", "/", "127.0.0.1:" + port, "Origin: http://x\r\n", kForbidden,
         false},
        {"DELETE, other origin", "DELETE", "/", "127.0.0.1:" + port, "Origin: http://x\r\n",
         kForbidden, false},
        {"pre-check from another origin", "OPTIONS", "/x.json?a=1", "127.0.0.1:" + port,
         "Origin: http://x\r\nAccess-Control-Request-Method: PUT\r\n"
         "Access-Control-Request-Headers: X-Evil\r\n",
         kForbidden, false},
        // Names the program does not have: rebinding.
        {"GET, another name", "GET", "/", "evil.example:" + port, "", kMisdirected, false},
        {"POST, another name", "POST", "/", "evil.example", "Origin: http://evil.example\r\n",
         kMisdirected, false},
        {"GET, a name that looks like a number", "GET", "/", "127.1:" + port, "", kMisdirected,
         false},
        {"GET, HTTP/1.1 without Host", "GET", "/", "", "", kBadRequest, false},
        {"GET, two Hosts", "GET", "/", "127.0.0.1", "Host: evil.example\r\n", kBadRequest, false},
        {"GET, Host header in lower case", "GET", "/", "", "host: evil.example\r\n", kMisdirected,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared by all tests in the process, so only the difference counts. The
        // hook raises it before the answer is made, so it is settled once Exchange returns.
        const int before = postHookRuns.load();
        EXPECT_EQ(Exchange(c.method, c.target, c.host, c.headers), c.response);
        EXPECT_EQ(postHookRuns.load() - before, c.postHookRuns ? 1 : 0);
    }
    // HTTP/1.0 may leave the Host out: no browser does, and rebinding needs a name.
    EXPECT_EQ(Exchange("GET", "/", "", "", "HTTP/1.0"), index);
    // No answer names an origin.
    for (const char* method : {"GET", "POST"}) {
        const std::string answer =
            Exchange(method, "/x.json?a=1", "127.0.0.1", "Origin: " + own_ + "\r\n");
        // The common prefix covers every CORS response header at once. The program allowed no
        // origin, so even its own must not be echoed.
        EXPECT_EQ(answer.find("Access-Control-"), std::string::npos) << answer;
    }
}

TEST_F(WebAccessTest, AllowedOriginsAndHostsAreAnsweredByName) {
    ProgramSettings settings;
    settings.allowedOrigins = {"http://app.example:5173", "HTTPS://Other.Example:443"};
    // Hosts and origins are separate lists: app.example is in both, other.example only among the
    // origins, and the last check below relies on that.
    settings.allowedHosts = {"app.example"};
    Start(settings);
    const std::string cors =
        "Access-Control-Allow-Origin: http://app.example:5173\r\nVary: Origin\r\n";
    const std::string json = "{\"secret\":1}";
    // The server's own ResponseWithBody builds the expected bytes, so this checks which extra
    // headers are chosen, while their place in the head follows that function.
    const std::string withCors =
        ResponseWithBody(u"application/json", reinterpret_cast<const std::uint8_t*>(json.data()),
                         static_cast<std::int32_t>(json.size()), cors);
    EXPECT_EQ(Exchange("GET", "/x.json?a=1", "127.0.0.1", "Origin: http://app.example:5173\r\n"),
              withCors);
    // Without an allowed origin the fixed exchange's answer is the plain one (a program of
    // one's own varies on Origin there too: OwnProgramServer's tests).
    EXPECT_EQ(Exchange("GET", "/x.json?a=1", "app.example", ""),
              test::ExpectedResponse(json, "application/json"));

    // The pre-check gets the requested header names back as they were sent, but the whole list of
    // methods rather than just the PUT it asked about. The browser may reuse this approval for 600
    // seconds, ten minutes.
    EXPECT_EQ(Exchange("OPTIONS", "/x.json", "127.0.0.1",
                       "Origin: http://app.example:5173\r\nAccess-Control-Request-Method: PUT\r\n"
                       "Access-Control-Request-Headers: content-type, X-Token\r\n"),
              "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://app.example:5173\r\n"
              "Access-Control-Allow-Methods: GET, HEAD, POST, PUT, PATCH, DELETE\r\n"
              "Access-Control-Allow-Headers: content-type, X-Token\r\n"
              "Access-Control-Max-Age: 600\r\nVary: Origin\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");

    const int before = postHookRuns.load();
    const std::string posted =
        Exchange("POST", "/", "127.0.0.1", "Origin: https://other.example\r\n");
    // Only the status line and the one header are compared here. The header must carry the
    // serialised origin, not the spelling used in the settings.
    EXPECT_EQ(posted.substr(0, posted.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(posted.find("Access-Control-Allow-Origin: https://other.example\r\n"),
              std::string::npos);
    EXPECT_EQ(postHookRuns.load() - before, 1);
    // Still nobody else.
    EXPECT_EQ(Exchange("POST", "/", "127.0.0.1", "Origin: http://app.example:5174\r\n"),
              kForbidden);
    // Being an allowed origin does not make other.example a name of this server, so as a Host it
    // is still refused.
    EXPECT_EQ(Exchange("GET", "/", "other.example", ""), kMisdirected);
}

// Code that treats the decoded path as a C string stops at the NUL, so /index.html%00.txt would
// turn into /index.html and /%00index.html into /, and both would wrongly serve the index. The
// whole decoded path has to be looked up instead.
TEST_F(WebAccessTest, AnEncodedNulIsNoNameOfTheSite) {
    Start();
    const std::string index = test::ExpectedResponse(Site().at("index.html"), "text/html");
    // The NUL stands inside, behind and in front of the name, with and without a query.
    // /x.json%00?a=1 checks that the query hook does not take the cut path for \x.json either.
    for (const char* target : {"/index.html%00.txt", "/index.html%00", "/%00index.html",
                               "/index.html%00.txt?a=1", "/x.json%00?a=1", "/%2e/index%00.html"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Exchange("GET", target, "127.0.0.1"), "");  // the not-in-the-pack answer
    }
    // Escapes that decode to other bytes still find their entry.
    for (const char* target : {"/index%2ehtml", "/ind%65x.html?a=%00", "/%69ndex.html"}) {
        // %2e is a dot, %65 an e and %69 an i, so all three targets name index.html. The %00 in
        // the second one sits in the query, which is not part of the path and must not cause a
        // refusal.
        SCOPED_TRACE(target);
        EXPECT_EQ(Exchange("GET", target, "127.0.0.1"), index);
    }
}

}  // namespace
}  // namespace fernhollow
