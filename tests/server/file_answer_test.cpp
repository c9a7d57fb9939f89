// The answers a program of one's own gives for a file: validators, HEAD, byte ranges.
#include "server/file_answer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

const std::string kBody = "0123456789";  // 10 bytes
constexpr std::uint32_t kCrc = 0xa684c7c6u;
const std::string kTag = "\"a684c7c6-10\"";

using Text = std::optional<std::string_view>;

const MediaType kPlainText{u"text/plain; charset=utf-8", ""};

FileRequest Request(std::string_view method, Text ifNoneMatch = {}, Text range = {},
                    Text ifRange = {}) {
    FileRequest request;
    request.method = method;
    request.ifNoneMatch = ifNoneMatch;
    request.range = range;
    request.ifRange = ifRange;
    return request;
}

FileAnswer Answer(const FileRequest& request, int status = 200) {
    return AnswerFile(request, status, kPlainText,
                      reinterpret_cast<const std::uint8_t*>(kBody.data()), kBody.size(), kCrc, "");
}

std::string Head(int status, std::size_t length, const std::string& more = "") {
    return std::string(status == 206 ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK") +
           "\r\nContent-Length: " + std::to_string(length) +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-cache\r\nETag: " +
           kTag + "\r\nAccept-Ranges: bytes\r\n" + more + "\r\n";
}

TEST(FileAnswer, WholeHeadAndValidators) {
    EXPECT_EQ(EntityTag(kCrc, 10), kTag);
    EXPECT_EQ(EntityTag(0x0000abcdu, 0), "\"0000abcd-0\"");
    EXPECT_EQ(Answer(Request("GET")).bytes, Head(200, 10) + kBody);
    // HEAD: the GET's head, no body (a body would be read as the next answer).
    EXPECT_EQ(Answer(Request("HEAD")).bytes, Head(200, 10));
    const std::string notModified =
        "HTTP/1.1 304 Not Modified\r\nCache-Control: no-cache\r\nETag: " + kTag + "\r\n\r\n";
    for (const std::string& list : {kTag, "\"x\", " + kTag, "W/" + kTag, std::string("*")}) {
        SCOPED_TRACE(list);
        const FileAnswer answer = Answer(Request("GET", list));
        EXPECT_EQ(answer.status, 304);
        EXPECT_EQ(answer.bytes, notModified);
    }
    EXPECT_EQ(Answer(Request("GET", std::string_view("\"a684c7c6-11\""))).bytes,
              Head(200, 10) + kBody);
    // The page for a missing path takes no validators.
    const FileAnswer missing = Answer(Request("GET", kTag, std::string_view("bytes=0-1")), 404);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.bytes,
              "HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nContent-Type: "
              "text/plain; charset=utf-8\r\nCache-Control: no-cache\r\n\r\n" +
                  kBody);
}

TEST(FileAnswer, OneRange) {
    const struct {
        const char* range;
        int status;
        std::string body;  // for 206: the slice; for 200 the whole body
        const char* contentRange;
    } cases[] = {
        {"bytes=0-3", 206, "0123", "bytes 0-3/10"}, {"bytes=5-", 206, "56789", "bytes 5-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},   {"bytes=-100", 206, kBody, "bytes 0-9/10"},
        {"bytes=8-100", 206, "89", "bytes 8-9/10"}, {"bytes= 2 - 2 ", 206, "2", "bytes 2-2/10"},
        {"bytes=10-", 416, "", "bytes */10"},       {"bytes=-0", 416, "", "bytes */10"},
        {"bytes=3-1", 200, kBody, nullptr},      // unreadable: the whole entry
        {"bytes=0-1,4-5", 200, kBody, nullptr},  // several: the whole entry
        {"items=0-1", 200, kBody, nullptr},         {"bytes=a-b", 200, kBody, nullptr},
        {"bytes=-", 200, kBody, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const FileAnswer answer = Answer(Request("GET", {}, std::string_view(c.range)));
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 416) {
            EXPECT_EQ(answer.bytes,
                      std::string("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: ") +
                          c.contentRange +
                          "\r\nContent-Length: 0\r\nCache-Control: no-cache\r\nETag: " + kTag +
                          "\r\nAccept-Ranges: bytes\r\n\r\n");
        } else if (c.status == 206) {
            EXPECT_EQ(answer.bytes, Head(206, c.body.size(),
                                         std::string("Content-Range: ") + c.contentRange + "\r\n") +
                                        c.body);
        } else {
            EXPECT_EQ(answer.bytes, Head(200, 10) + kBody);
        }
    }
    // If-Range: the range only while the file is the one the client has.
    EXPECT_EQ(Answer(Request("GET", {}, std::string_view("bytes=0-0"), kTag)).status, 206);
    EXPECT_EQ(Answer(Request("GET", {}, std::string_view("bytes=0-0"), std::string_view("\"old\"")))
                  .bytes,
              Head(200, 10) + kBody);
    // HEAD of a range: its head only.
    EXPECT_EQ(Answer(Request("HEAD", {}, std::string_view("bytes=0-3"))).bytes,
              Head(206, 4, "Content-Range: bytes 0-3/10\r\n"));
    // An empty file: a suffix range is satisfiable but has no byte to send (the whole,
    // empty file); a range from byte 0 is not.
    const auto empty = [](const char* range) {
        return AnswerFile(Request("GET", {}, std::string_view(range)), 200, kPlainText, nullptr, 0,
                          0, "");
    };
    EXPECT_EQ(empty("bytes=-5").bytes,
              "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nCache-Control: no-cache\r\nETag: \"00000000-0\"\r\n"
              "Accept-Ranges: bytes\r\n\r\n");
    EXPECT_EQ(empty("bytes=0-").status, 416);
    EXPECT_EQ(empty("bytes=-0").status, 416);
}

TEST(FileAnswer, OnlyGetAndHeadTakeRangesAndNotModified) {
    const std::string notModified =
        "HTTP/1.1 304 Not Modified\r\nCache-Control: no-cache\r\nETag: " + kTag + "\r\n\r\n";
    const std::string failed = "HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n";
    const std::string whole = Head(200, 10) + kBody;
    const struct {
        const char* method;
        const char* ifNoneMatch;  // null: none sent
        const char* range;
        const std::string& bytes;
    } cases[] = {
        // Another method's If-None-Match that matches fails it; one that does not is ignored.
        {"POST", "*", nullptr, failed},
        {"PUT", "\"a684c7c6-10\"", nullptr, failed},
        {"DELETE", "\"x\", W/\"a684c7c6-10\"", "bytes=0-3", failed},
        {"POST", "\"a684c7c6-11\"", nullptr, whole},
        // Another method's Range is ignored, even one that could not be satisfied.
        {"POST", nullptr, "bytes=0-3", whole},
        {"OPTIONS", nullptr, "bytes=-3", whole},
        {"PUT", nullptr, "bytes=10-", whole},
        {"HEAD", "*", nullptr, notModified},
        {"GET", "*", "bytes=0-3", notModified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.ifNoneMatch ? c.ifNoneMatch : "-") + " " +
                     (c.range ? c.range : "-"));
        const FileAnswer answer =
            Answer(Request(c.method, c.ifNoneMatch ? Text(c.ifNoneMatch) : std::nullopt,
                           c.range ? Text(c.range) : std::nullopt));
        EXPECT_EQ(answer.bytes, c.bytes);
    }
}

}  // namespace
}  // namespace fernhollow

// ---- on a real server -----------------------------------------------------------------

namespace fernhollow {
namespace {

TEST(FileAnswerServer, AKeptAliveConnectionRevalidatesTakesARangeAndEndsWhenIdle) {
    const std::string module = "export const fern = 1;\n";
    const std::vector<std::uint8_t> pack =
        test::BuildPack({{"index.html", "<p>x</p>"}, {"app.mjs", module}});
    ServerConfig config = test::LoopbackConfig();
    config.packData = pack.data();
    config.packSize = static_cast<std::int32_t>(pack.size());
    config.program.fixedHead = false;
    config.program.answerMissingPaths = true;
    config.options.enable_keep_alive = u"yes";
    config.options.keep_alive_timeout_ms = u"500";  // the programs' 5 s, shortened
    config.options.tcp_nodelay = u"1";
    ASSERT_NE(StartServer(config), nullptr);

    const MediaType javaScript{u"text/javascript; charset=utf-8", ""};
    const FileAnswer whole = AnswerFile(Request("GET"), 200, javaScript,
                                        reinterpret_cast<const std::uint8_t*>(module.data()),
                                        module.size(), 0x380d85e7u, "");
    test::RawConnection connection(test::ServerPort(config.serverContext));
    // Each answer as AnswerFile makes it, after the Date line every answer carries.
    const auto ask = [&](const std::string& headers) {
        EXPECT_TRUE(
            connection.Send("GET /app.mjs HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n"));
        const std::string answer = test::ReadOneAnswer(connection);
        EXPECT_NE(answer.find("\r\nDate: "), std::string::npos) << answer;
        return test::WithoutDate(answer);
    };
    // The module's registered type, its tag, then each request on the same connection.
    const std::string first = ask("");
    EXPECT_EQ(first.substr(0, first.find("\r\n\r\n")),
              whole.bytes.substr(0, whole.bytes.find("\r\n\r\n")));
    const std::size_t at = first.find("ETag: ");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string tag = first.substr(at + 6, first.find("\r\n", at) - at - 6);
    const std::string notModified =
        "HTTP/1.1 304 Not Modified\r\nCache-Control: no-cache\r\nETag: " + tag + "\r\n\r\n";
    EXPECT_EQ(ask("If-None-Match: " + tag + "\r\n"), notModified);
    const FileAnswer part = AnswerFile(
        Request("GET", {}, std::string_view("bytes=7-10")), 200, javaScript,
        reinterpret_cast<const std::uint8_t*>(module.data()), module.size(), 0x380d85e7u, "");
    ASSERT_EQ(part.status, 206);
    EXPECT_EQ(ask("Range: bytes=7-10\r\n"), part.bytes);
    EXPECT_EQ(part.bytes.substr(part.bytes.size() - 4), "cons");
    // A kept-alive connection that sends nothing more is closed at the idle limit, which
    // frees its worker.
    const auto idle = std::chrono::steady_clock::now();
    EXPECT_TRUE(connection.WaitForClose(std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - idle, std::chrono::seconds(3));
    StopServer(config);
}

}  // namespace
}  // namespace fernhollow
