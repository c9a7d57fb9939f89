// access.log and error.log: CivetWeb's lines, one per request or error, in files that are
// kept open, rotated to NAME.1 at the rotation size and never grow past it, whole and
// complete when many workers log at once; a line that cannot be written is reported in
// the error log.
#include <civetweb_ext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/text.h"
#include "server/dispatcher_internal.h"
#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

namespace fs = std::filesystem;

const std::string kPage = "<p>log me</p>";

std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(test::ReadFile(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether text has the shape of CivetWeb's access line for a GET of target by the test's
// client: "127.0.0.1 - - [22/Dec/2026:09:47:57 +0000] "GET target HTTP/1.1" status bytes
// - log-test" (referer "-", the test's user agent).
bool IsAccessLine(const std::string& text, const std::string& target, const std::string& status,
                  const std::string& bytes) {
    const std::string start = "127.0.0.1 - - [";
    const std::string pattern = "dd/Mmm/dddd:dd:dd:dd +dddd";
    if (text.rfind(start, 0) != 0 || text.size() < start.size() + pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[start.size() + i];
        const bool ok = pattern[i] == 'd'   ? (c >= '0' && c <= '9')
                        : pattern[i] == 'M' ? (c >= 'A' && c <= 'Z')
                        : pattern[i] == 'm' ? (c >= 'a' && c <= 'z')
                        : pattern[i] == '+' ? (c == '+' || c == '-')
                                            : c == pattern[i];
        if (!ok)
            return false;
    }
    return text.substr(start.size() + pattern.size()) ==
           "] \"GET " + target + " HTTP/1.1\" " + status + " " + bytes + " - log-test";
}

class LogFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pack_ = new std::vector<std::uint8_t>(test::BuildPack({{"index.html", kPage}}));
    }
    static void TearDownTestSuite() {
        delete pack_;
        pack_ = nullptr;
    }
    void TearDown() override {
        if (config_.serverContext != nullptr)
            StopServer(config_);
        fernhollow_set_log_rotate_bytes(0);
    }

    void Start(const fs::path& accessLog) {
        config_ = test::LoopbackConfig();
        config_.packData = pack_->data();
        config_.packSize = static_cast<std::int32_t>(pack_->size());
        config_.options.access_log_file = Utf8ToUtf16(accessLog.string());
        config_.options.error_log_file = Utf8ToUtf16(errorLog().string());
        ASSERT_NE(StartServer(config_), nullptr);
        port_ = test::ServerPort(config_.serverContext);
    }
    void Get(const std::string& target) {
        test::HttpExchange(port_, test::GetRequest(target, "User-Agent: log-test\r\n"));
    }
    fs::path accessLog() const { return dir_ / "access.log"; }
    fs::path errorLog() const { return dir_ / "error.log"; }

    static std::vector<std::uint8_t>* pack_;
    test::TempDir dir_;
    ServerConfig config_;
    int port_ = 0;
};

std::vector<std::uint8_t>* LogFilesTest::pack_ = nullptr;

TEST_F(LogFilesTest, AccessLinesAreCivetWebsAndRotateAtTheSizeWithOneOldFile) {
    EXPECT_EQ(fernhollow_log_rotate_bytes(), 16LL << 20);  // the size docs/architecture.md names
    constexpr long long kRotate = 2000;
    fernhollow_set_log_rotate_bytes(kRotate);
    Start(accessLog());
    // CivetWeb's line: client, user, time, request line, status, bytes sent, referer, agent.
    const std::string sent =
        std::to_string(ResponseHead(kPage.size(), u"text/html").size() + kPage.size());
    const auto expected = [&](int i) {
        return i % 5 == 4 ? std::pair<std::string, std::string>{"/missing", "404 0"}
                          : std::pair<std::string, std::string>{
                                "/index.html?n=" + std::to_string(i), "200 " + sent};
    };
    // About 100 bytes a line: the first rotation comes after some 20 lines.
    constexpr int kFirstRound = 25;
    for (int i = 0; i < kFirstRound; ++i)
        Get(i % 5 == 4 ? "/missing" : "/index.html?n=" + std::to_string(i));
    ASSERT_TRUE(fs::exists(accessLog().string() + ".1"));
    std::vector<std::string> all = Lines(accessLog().string() + ".1");
    for (const std::string& text : Lines(accessLog())) all.push_back(text);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kFirstRound));  // nothing lost
    // In request order, each CivetWeb's line.
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto [target, statusAndBytes] = expected(static_cast<int>(i));
        const std::size_t blank = statusAndBytes.find(' ');
        EXPECT_TRUE(IsAccessLine(all[i], target, statusAndBytes.substr(0, blank),
                                 statusAndBytes.substr(blank + 1)))
            << all[i];
    }
    // Many more lines: the cap holds for both files and no third file appears.
    for (int i = 0; i < 100; ++i) Get("/index.html");
    EXPECT_LE(fs::file_size(accessLog()), static_cast<std::uintmax_t>(kRotate));
    EXPECT_LE(fs::file_size(accessLog().string() + ".1"), static_cast<std::uintmax_t>(kRotate));
    EXPECT_FALSE(fs::exists(accessLog().string() + ".2"));
    for (const std::string& text : Lines(accessLog()))
        EXPECT_TRUE(IsAccessLine(text, "/index.html", "200", sent)) << text;
}

// Many workers logging at once write without waiting for one another: every line whole,
// none lost or doubled, also across a rotation that comes while they write.
TEST_F(LogFilesTest, ConcurrentLinesAreWholeAndNoneIsLostAcrossARotation) {
    constexpr int kThreads = 16;
    constexpr int kEach = 25;
    // About 105 bytes a line, 400 lines: one rotation, past the middle, and only one.
    constexpr long long kRotate = 26000;
    fernhollow_set_log_rotate_bytes(kRotate);
    Start(accessLog());
    const std::string sent =
        std::to_string(ResponseHead(kPage.size(), u"text/html").size() + kPage.size());
    const auto target = [](int n) { return "/index.html?n=" + std::to_string(n); };
    std::atomic<int> unanswered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string answer = test::HttpExchange(
                    port_, test::GetRequest(target(t * kEach + i), "User-Agent: log-test\r\n"));
                if (answer.rfind("HTTP/1.1 200 OK", 0) != 0)
                    ++unanswered;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(unanswered.load(), 0);  // every request was served, so each has its line
    const std::string old = accessLog().string() + ".1";
    ASSERT_TRUE(fs::exists(old));
    EXPECT_LE(fs::file_size(old), static_cast<std::uintmax_t>(kRotate));
    EXPECT_LE(fs::file_size(accessLog()), static_cast<std::uintmax_t>(kRotate));
    std::vector<std::string> all = Lines(old);
    const std::size_t before = all.size();
    for (const std::string& text : Lines(accessLog())) all.push_back(text);
    EXPECT_GT(before, all.size() / 2);
    std::vector<int> seen(kThreads * kEach, 0);
    for (const std::string& text : all) {
        const std::size_t at = text.find("?n=");
        const int n = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 3);
        ASSERT_TRUE(n >= 0 && n < kThreads * kEach && IsAccessLine(text, target(n), "200", sent))
            << text;
        ++seen[static_cast<std::size_t>(n)];
    }
    for (std::size_t n = 0; n < seen.size(); ++n)
        EXPECT_EQ(seen[n], 1) << "the line of request " << n;
}

// A line that fills CivetWeb's 4096-byte buffer but its terminator is written whole;
// one byte more, and the line is CivetWeb's cut one, 4095 bytes, reported in the error log.
TEST_F(LogFilesTest, ALineUpToTheBufferIsWholeAndOneByteMoreIsCut) {
    Start(accessLog());
    // "127.0.0.1 - - [<26 bytes>] "GET <uri> HTTP/1.1" 404 0 - log-test": 75 bytes and the URI.
    const std::size_t lengths[] = {4019, 4020, 4021};
    for (const std::size_t length : lengths) Get("/" + std::string(length - 1, 'v'));
    const std::vector<std::string> lines = Lines(accessLog());
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].size(), 75 + lengths[i]);
        EXPECT_TRUE(IsAccessLine(lines[i], "/" + std::string(lengths[i] - 1, 'v'), "404", "0"));
    }
    EXPECT_EQ(lines[2].size(), 4095u);
    EXPECT_TRUE(IsAccessLine(lines[2] + "t", "/" + std::string(lengths[2] - 1, 'v'), "404", "0"));
    const std::vector<std::string> errors = Lines(errorLog());
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& text) {
                                return text.find("truncating vsnprintf buffer") !=
                                       std::string::npos;
                            }),
              1);
}

TEST_F(LogFilesTest, LongUrisFillNeitherLogPastTheCap) {
    constexpr long long kRotate = 64 << 10;
    fernhollow_set_log_rotate_bytes(kRotate);
    Start(accessLog());
    // An 8 KB URI overflows CivetWeb's access line, which it reports in the error log.
    const std::string uri = "/" + std::string(8 << 10, 'u');
    for (int i = 0; i < 60; ++i) Get(uri);
    for (const fs::path& file : {accessLog(), errorLog()}) {
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(fs::exists(file.string() + ".1"));
        EXPECT_LE(fs::file_size(file), static_cast<std::uintmax_t>(kRotate));
        EXPECT_LE(fs::file_size(file.string() + ".1"), static_cast<std::uintmax_t>(kRotate));
        EXPECT_FALSE(fs::exists(file.string() + ".2"));
    }
    const std::vector<std::string> errors = Lines(errorLog());
    ASSERT_FALSE(errors.empty());
    // "[0123456789] [error] [client 127.0.0.1] GET /uuu...: truncating vsnprintf buffer: [...]"
    const std::string& last = errors.back();
    const std::string middle =
        "] [error] [client 127.0.0.1] GET " + uri + ": truncating vsnprintf buffer: ";
    EXPECT_TRUE(last.size() > 11 + middle.size() && last[0] == '[' &&
                std::all_of(last.begin() + 1, last.begin() + 11,
                            [](char c) { return c >= '0' && c <= '9'; }) &&
                last.compare(11, middle.size(), middle) == 0)
        << errors.back().substr(0, 200);
}

TEST_F(LogFilesTest, ALineThatCannotBeWrittenIsReportedInTheErrorLog) {
    Start("/dev/full");  // opens, and every write fails (no space)
    Get("/index.html");
    Get("/index.html");
    const std::vector<std::string> errors = Lines(errorLog());
    ASSERT_EQ(errors.size(), 2u);
    for (const std::string& text : errors) {
        EXPECT_TRUE(text.ends_with("GET /index.html: Error writing log file /dev/full")) << text;
    }
}

}  // namespace
}  // namespace fernhollow
