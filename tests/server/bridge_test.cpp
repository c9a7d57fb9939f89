// The bridge's C++ side: bound functions called as the window's channel calls them, and
// routes answering real requests on loopback with the body as sent.
#include "fernhollow/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "server/bridge_internal.h"
#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

// Exercises the bridge at two levels: calls and event scripts directly through their functions,
// and routes over HTTP against a server that each RouteTest starts and stops. Both levels share
// one process-wide set of bindings, so the tests that need them call RegisterOnce first and can
// run alone or in any order. Each route handler adds to this counter, which lets a test show that
// a refused request never reached one. It is atomic because handlers may run on the server's
// threads while the test reads it.
std::atomic<int> routeRuns{0};

// The static's initializer runs on the first call alone, so each further SetUp leaves the
// registrations as they are.
void RegisterOnce() {
    static const bool registered = [] {
        Bind("echo", [](const nlohmann::json& args) { return args; });
        Bind("add", [](const nlohmann::json& args) {
            return args.at(0).get<double>() + args.at(1).get<double>();
        });
        // The return type is spelled out because a lambda that only throws would be deduced to
        // return void.
        Bind("fails", [](const nlohmann::json&) -> nlohmann::json {
            throw std::runtime_error("the disk is full");
        });
        // An int has no what() to report, so the caller is expected to get the fixed text
        // "internal error" instead.
        Bind("throws", [](const nlohmann::json&) -> nlohmann::json { throw 42; });
        Route("POST", "/api/echo", [](const Request& request) {
            ++routeRuns;
            Response response;
            response.headers["Content-Type"] = request.headers.at("content-type");
            response.body = request.body;
            return response;
        });
        Route("GET", "/api/info", [](const Request& request) {
            ++routeRuns;
            return JsonResponse({{"path", request.path},
                                 {"query", request.query},
                                 {"agent", request.headers.count("user-agent")}});
        });
        Route("GET", "/api/items/*", [](const Request& request) {
            ++routeRuns;
            return JsonResponse({{"item", request.path}}, 201);
        });
        Route("GET", "/api/bad", [](const Request&) -> Response {
            ++routeRuns;
            throw std::runtime_error("no");
        });
        Route("GET", "/api/header", [](const Request&) {
            ++routeRuns;
            Response response;
            // Written out as it stands, this value would end its header line and start a
            // Set-Cookie line of its own. The next name is bad because of its space, and X-Fine
            // shows that a valid header beside them is still sent.
            response.headers["X-Split"] = "a\r\nSet-Cookie: evil=1";
            response.headers["Bad Name"] = "x";
            response.headers["X-Fine"] = "yes";
            response.body = "ok";
            return response;
        });
        return true;
    }();
    (void)registered;
}

TEST(BridgeCalls, ValuesErrorsAndUnknownNames) {
    RegisterOnce();
    // Replies are compared as exact text. Objects come back with their keys sorted, so b before a
    // in the echo arguments returns as a before b. An object as arguments is valid JSON but gets
    // the same error as the cut-off "[1,".
    const struct {
        const char* name;
        const char* args;
        bool ok;
        std::string reply;  // the value's JSON when ok, else the error message
    } cases[] = {
        {"add", "[2, 40.5]", true, "42.5"},
        {"echo", R"(["ß 🌿", {"b": [1, {"c": null}], "a": true}, -0.25])", true,
         R"(["ß 🌿",{"a":true,"b":[1,{"c":null}]},-0.25])"},
        {"echo", "[]", true, "[]"},
        {"fails", "[]", false, "the disk is full"},
        {"throws", "[]", false, "internal error"},
        {"nothing", "[]", false, "no such function: nothing"},
        {"add", "{\"a\": 1}", false, "the arguments are no JSON array"},
        {"add", "[1,", false, "the arguments are no JSON array"},
        {"add", "[\"x\", 1]", false,
         "[json.exception.type_error.302] type must be number, but is string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        const CallResult result = CallBound(c.name, c.args);
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(c.ok ? result.json : result.error, c.reply);
    }
    // The sum is 3.0, not 3, because add works in doubles. A reply carries either value or error
    // beside ok.
    EXPECT_EQ(CallReplyJson(CallBound("add", "[1, 2]")), R"({"ok":true,"value":3.0})");
    EXPECT_EQ(CallReplyJson(CallBound("fails", "[]")),
              R"({"error":"the disk is full","ok":false})");
}

// An event's script holds its name and data as JSON a script of any engine reads as the
// same value: U+2028 and U+2029 (which end a line, inside a string too, to an engine
// before ES2019, such as the WebBrowser control's) and "</" (which ends an inline
// <script>) escaped, everything else as the JSON has it.
TEST(BridgeEvents, TheEventScriptEscapesWhatAScriptCannotHold) {
    const struct {
        std::string event;
        nlohmann::json data;
        std::string script;
    } cases[] = {
        {"tick", {{"count", 1}}, R"(("tick", {"count":1}))"},
        {"say \"hi\"", "ß 🌿", R"(("say \"hi\"", "ß 🌿"))"},
        {"</script>", "</script><script>alert(1)</script>",
         R"(("<\/script>", "<\/script><script>alert(1)<\/script>"))"},
        {"lines", {{"a\u2028b", "c\u2029d\n"}}, R"(("lines", {"a\u2028b":"c\u2029d\n"}))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string script = EventScript(c.event, c.data.dump());
        // The && makes the script do nothing in a page where the dispatcher is not defined.
        EXPECT_EQ(script,
                  "window.__fernhollowDispatch && window.__fernhollowDispatch" + c.script + ";");
        // The escapes read back as the same value.
        const std::size_t comma = script.find(", ", script.find('(') + 1);
        // Cuts out what lies between ", " and the closing ");". For tick the comma is at 65 and
        // the script is 80 long, so the data starts at 67 and has 80 - 65 - 4 = 11 characters,
        // {"count":1}. An event name containing ", " would break this search.
        const std::string data = script.substr(comma + 2, script.size() - comma - 4);
        EXPECT_EQ(nlohmann::json::parse(data), c.data);
    }
}

// config_ points into pack_'s storage, so pack_ must not change or go away until TearDown has
// stopped the server.
class RouteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterOnce();
        pack_ = test::BuildPack({{"index.html", "<p>index</p>"}});
        config_ = test::LoopbackConfig();
        config_.packData = pack_.data();
        config_.packSize = static_cast<std::int32_t>(pack_.size());
        ASSERT_NE(StartServer(config_), nullptr);
        port_ = test::ServerPort(config_.serverContext);
    }
    void TearDown() override {
        // A failed ASSERT in SetUp skips the test body but not TearDown, which may then find no
        // server to stop.
        if (config_.serverContext != nullptr)
            StopServer(config_);
    }
    std::string Exchange(const std::string& request) { return test::HttpExchange(port_, request); }

    std::vector<std::uint8_t> pack_;
    ServerConfig config_;
    int port_ = 0;
};

TEST_F(RouteTest, TheBodyAsSentAndJsonBack) {
    // Form decoding would turn + into a space and %41 into A, so an identical echo shows the body
    // arrives undecoded. size() counts UTF-8 bytes, as Content-Length must: ß is two and the leaf
    // four.
    const std::string json = R"({"q":"a&b+c=d%41","n":[1,2],"t":"ß 🌿"})";
    EXPECT_EQ(
        Exchange("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                 "application/json\r\nContent-Length: " +
                 std::to_string(json.size()) + "\r\n\r\n" + json),
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(json.size()) +
            "\r\nContent-Type: application/json\r\n\r\n" + json);
    // agent is the count of user-agent headers: 0 here, 1 in the next request, which sends one.
    // That one also shows the query decoded: %C3%9F becomes ß and 1+2 becomes "1 2".
    const std::string info = R"({"agent":0,"path":"/api/info","query":{}})";
    EXPECT_EQ(
        Exchange("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(info.size()) +
            "\r\nContent-Type: application/json\r\n\r\n" + info);
    const std::string withQuery = Exchange(
        "GET /api/info?a=%C3%9F&b=1+2 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: t\r\n\r\n");
    EXPECT_NE(withQuery.find(R"({"agent":1,"path":"/api/info","query":{"a":"ß","b":"1 2"}})"),
              std::string::npos)
        << withQuery;
    // The handler sees the decoded path, so 7%2F8 arrives as 7/8. The status comes from
    // JsonResponse's second argument.
    const std::string item = Exchange("GET /api/items/7%2F8 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(item.substr(0, item.find("\r\n")), "HTTP/1.1 201 Created");
    EXPECT_NE(item.find(R"({"item":"/api/items/7/8"})"), std::string::npos) << item;
}

TEST_F(RouteTest, FailuresMethodsAndTheAccessRules) {
    // Unlike a bound function's error, the text of a route's exception ("no") stays out of the
    // answer. The 15 bytes are "internal error" and its newline.
    const std::string bad = Exchange("GET /api/bad HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(bad,
              "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\nContent-Length: "
              "15\r\nContent-Type: text/plain; charset=utf-8\r\n\r\ninternal error\n");
    const std::string header = Exchange("GET /api/header HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(header.find("Set-Cookie"), std::string::npos) << header;
    EXPECT_EQ(header.find("Bad Name"), std::string::npos) << header;
    EXPECT_NE(header.find("\r\nX-Fine: yes\r\n"), std::string::npos) << header;

    // Taken after the two requests above, whose handlers each counted a run; from here on the
    // count must stand still.
    const int before = routeRuns.load();
    // Another method on a route's path goes on to the site (not in the pack: nothing).
    EXPECT_EQ(Exchange("PUT /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"),
              "");
    // Routes obey the web-access rules: other names and other origins' changes get nothing.
    EXPECT_EQ(Exchange("GET /api/info HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
              "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Exchange("POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://x\r\n"
                       "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi"),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // The statuses alone would not show this: a handler could have run before its answer was
    // refused.
    EXPECT_EQ(routeRuns.load(), before);
}

}  // namespace
}  // namespace fernhollow
