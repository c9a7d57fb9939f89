// DispatchRequest against a real CivetWeb on loopback, read as raw bytes by a real client:
// the in-memory branch, the hooks, the disk branches, write failures and many clients.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/program_folder.h"
#include "platform/text.h"
#include "server/content_types.h"
#include "server/dispatcher_internal.h"
#include "server/server.h"
#include "tests/server/test_support.h"
#include "tests/support/process.h"

namespace fernhollow {
namespace {

// What the dispatcher's writes reach: the scripted writer a test sets, or CivetWeb's own
// (nullptr). The test program is linked with --wrap=mg_write, so every mg_write call from
// outside CivetWeb passes through __wrap_mg_write below.
using ResponseWriter = int (*)(mg_connection* connection, const void* data, std::size_t size);
// Tests fill in config_, call Start, exchange raw bytes with the server and then take that
// request's result from statuses_. The hooks run on the server's threads and capture nothing, so
// they report through globals and statics, with mutexes around what both sides touch. This pointer
// is atomic for the same reason: the test thread sets it while server threads read it.
std::atomic<ResponseWriter> responseWriter{nullptr};

void SetResponseWriter(ResponseWriter writer) {
    responseWriter.store(writer);
}

}  // namespace
}  // namespace fernhollow

// With --wrap the linker sends calls of mg_write to __wrap_mg_write and binds __real_mg_write to
// the library's function. Both need C linkage, since a mangled C++ name would not match those
// symbols.
extern "C" int __real_mg_write(mg_connection*, const void*, std::size_t);
extern "C" int __wrap_mg_write(mg_connection* connection, const void* data, std::size_t size) {
    // Loaded once into a local, so a test that puts back nullptr between the check and the call
    // can't cause a call through a null pointer.
    const fernhollow::ResponseWriter writer = fernhollow::responseWriter.load();
    return writer != nullptr ? writer(connection, data, size)
                             : __real_mg_write(connection, data, size);
}

namespace fernhollow {
namespace {

using test::ExpectedResponse;
using test::HttpExchange;

// A linear congruential generator, so the same seed gives the same bytes on each run. Unsigned
// arithmetic wraps by definition, and the byte is taken from bit 16 up because the low bits of
// such a generator repeat after short periods. With seed 7 and 32-bit unsigned, the first state is
// 3429651764 and the first byte is 108.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    unsigned state = seed;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

const test::SiteFiles& Site() {
    // Built on first use and kept for the whole run. The pack and the expected answers both read
    // this map, so they can't drift apart. 3 << 20 is 3145728 bytes.
    static const test::SiteFiles files = {
        {"index.html", "<html><body>index</body></html>\n"},
        {"elements.html", "<html><body>elements</body></html>\n"},
        {"assets/css/main.css", "body { color: #123; }\n"},
        {"assets/fonts/FontAwesome.otf", Bytes(70000, 7)},
        {"big.bin", Bytes(3 << 20, 11)},
        {"empty.txt", ""},
    };
    return files;
}

std::string Get(const std::string& target, const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// Each line in extraHeaders must bring its own CRLF, or it would run into Content-Length. The
// length is the string's size, so a zero byte inside the body is counted and sent too.
std::string Post(const std::string& target, const std::string& body,
                 const std::string& extraHeaders = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// What the test hooks saw, in order.
std::mutex hookMutex;
// Guarded by hookMutex, as is postParameters, and emptied before each test.
std::vector<std::string> hookEvents;
std::map<std::u16string, std::u16string> postParameters;

// Goes through a std::map to get a fixed key order whatever order the parameters are stored in:
// b=2&a=9 becomes "a=9;b=2;".
std::string Snapshot(const RequestData& request) {
    std::string text;
    std::map<std::u16string, std::u16string> sorted;
    for (const auto& [key, element] : request.parameters) sorted[key] = element.value;
    for (const auto& [key, value] : sorted) text += Utf16ToUtf8(key + u"=" + value + u";");
    return text;
}

// Returns 0 so that the dispatcher goes on and answers the request. postParameters is replaced as
// a whole, so it holds the last call's parameters only.
std::int32_t RecordingPostHook(mg_connection*, RequestData* request) {
    std::lock_guard lock(hookMutex);
    hookEvents.push_back("post " + Utf16ToUtf8(request->method) + " " + Snapshot(*request));
    postParameters.clear();
    for (const auto& [key, element] : request->parameters) postParameters[key] = element.value;
    return 0;
}

std::int32_t RecordingQueryHook(mg_connection*, RequestData* request) {
    std::lock_guard lock(hookMutex);
    hookEvents.push_back("query " + Utf16ToUtf8(request->query) + " " + Snapshot(*request));
    return 0;
}

// The pack is built once and shared by the tests of this fixture. ServerConfig gets a bare pointer
// into it, so it must outlive each server: TearDown stops the server, and the pack is deleted only
// after the last test.
class DispatcherTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pack_ = new std::vector<std::uint8_t>(test::BuildPack(Site())); }
    static void TearDownTestSuite() {
        delete pack_;
        pack_ = nullptr;
    }

    void SetUp() override {
        config_ = test::LoopbackConfig();
        std::lock_guard lock(hookMutex);
        hookEvents.clear();
        postParameters.clear();
    }

    void TearDown() override {
        // Also covers a test that ended early on a failed assertion with its scripted writer still
        // set; the next test would otherwise inherit it.
        SetResponseWriter(nullptr);
        // The context is null if the server did not start, and then there is nothing to stop.
        if (config_.serverContext != nullptr)
            StopServer(config_);
    }

    // Starts the server with the pack (or none) and records every dispatcher result.
    void Start(bool withPack = true) {
        if (withPack) {
            config_.packData = pack_->data();
            config_.packSize = static_cast<std::int32_t>(pack_->size());
        }
        ASSERT_NE(StartServer(config_), nullptr);
        port_ = test::ServerPort(config_.serverContext);
        // Installed before any request is sent, so the log begins with the test's first request.
        statuses_.Install(config_);
    }

    std::string Exchange(const std::string& request) { return HttpExchange(port_, request); }

    static std::vector<std::uint8_t>* pack_;
    // Tests put their hooks and options in here before they call Start.
    ServerConfig config_;
    int port_ = 0;
    test::StatusLog statuses_;
};

std::vector<std::uint8_t>* DispatcherTest::pack_ = nullptr;

TEST_F(DispatcherTest, ServesPackEntriesWithTheExactHead) {
    Start();
    struct Case {
        std::string request;
        int status;
        std::string response;  // complete bytes the client reads
    };
    const std::string index = Site().at("index.html");
    // The status is the dispatcher's result, not necessarily something the client sees: the 404
    // rows expect no bytes at all.
    const Case cases[] = {
        {Get("/"), 200, ExpectedResponse(index, "text/html")},
        {Get("/index.html"), 200, ExpectedResponse(index, "text/html")},
        {Get("/assets/css/main.css"), 200,
         ExpectedResponse(Site().at("assets/css/main.css"), "text/css")},
        {Get("/assets/fonts/FontAwesome.otf"), 200,
         ExpectedResponse(Site().at("assets/fonts/FontAwesome.otf"), "application/font-sfnt")},
        // The pack ignores letter case; the content type table does not.
        {Get("/INDEX.HTML"), 200, ExpectedResponse(index, "application/octet-stream")},
        // CivetWeb normalises the URI before the dispatcher sees it.
        {Get("/assets//css/./main.css"), 200,
         ExpectedResponse(Site().at("assets/css/main.css"), "text/css")},
        {Get("/big.bin"), 200, ExpectedResponse(Site().at("big.bin"), "application/octet-stream")},
        {Get("/empty.txt"), 200, ExpectedResponse("", "text/plain")},
        // HEAD takes the GET path: head and body.
        {Get("/", "HEAD"), 200, ExpectedResponse(index, "text/html")},
        {Get("/assets/"), 404, ""},
        {Get("/missing.css"), 404, ""},
        {Get("/assets/../index.html"), 200, ExpectedResponse(index, "text/html")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(Exchange(row.request), row.response);
        // One result is taken for each exchange. Leaving one behind would make the next row read
        // this row's status.
        EXPECT_EQ(statuses_.Next(), row.status);
    }
}

TEST_F(DispatcherTest, PostHookRunsBeforeQueryHookAndMayRewriteThePath) {
    config_.postHandler = [](mg_connection* connection, RequestData* request) -> std::int32_t {
        RecordingPostHook(connection, request);
        request->path = u"/elements.html";
        return 0;
    };
    config_.queryHandler = RecordingQueryHook;
    Start();
    // "/anything" is not in the pack, so the elements page can only come from the path the post
    // hook put in.
    EXPECT_EQ(Exchange(Post("/anything?b=2&a=9", "a=1")),
              ExpectedResponse(Site().at("elements.html"), "text/html"));
    EXPECT_EQ(statuses_.Next(), 200);
    std::lock_guard lock(hookMutex);
    // The post hook sees the body's a=1. By the time the query hook runs, the URL's a=9 has
    // replaced it and b=2 has joined.
    EXPECT_EQ(hookEvents, (std::vector<std::string>{"post POST a=1;", "query b=2&a=9 a=9;b=2;"}));
}

// The headers reach the hooks, which alone read them: the post hook and, with or without
// a POST before it, the query hook.
TEST_F(DispatcherTest, HooksSeeTheRequestHeaders) {
    const auto headersOf = [](const char* hook, const RequestData& request) {
        std::string text = hook;
        // The GET and the POST send different X-Test values, so headers left over from the earlier
        // request would show. A header that isn't found is recorded as "none".
        for (const char16_t* name : {u"Host", u"X-Test"}) {
            const auto found = request.headers.find(name);
            text +=
                " " + (found == request.headers.end() ? "none" : Utf16ToUtf8(found->second.value));
        }
        std::lock_guard lock(hookMutex);
        hookEvents.push_back(text);
    };
    // Static, so that the hooks below can reach it without capturing. It is assigned before Start,
    // when no server thread is running yet.
    static std::function<void(const char*, const RequestData&)> record;
    record = headersOf;
    config_.postHandler = [](mg_connection*, RequestData* request) -> std::int32_t {
        record("post", *request);
        return 0;
    };
    config_.queryHandler = [](mg_connection*, RequestData* request) -> std::int32_t {
        record("query", *request);
        return 0;
    };
    Start();
    // A POST with a query string runs both hooks and the GET runs only the query hook, which makes
    // three events from two requests.
    Exchange(Post("/index.html?a=1", "b=2", "X-Test: posted\r\n"));
    Exchange("GET /index.html?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Test: got\r\n\r\n");
    std::lock_guard lock(hookMutex);
    EXPECT_EQ(hookEvents,
              (std::vector<std::string>{"post 127.0.0.1 posted", "query 127.0.0.1 posted",
                                        "query 127.0.0.1 got"}));
}

TEST_F(DispatcherTest, AHookStatusEndsTheRequest) {
    config_.queryHandler = [](mg_connection*, RequestData* request) -> std::int32_t {
        // 299 here and 298 in the post hook are told apart from the dispatcher's own results, so
        // the status shows which hook ended the request.
        return request->parameters.contains(u"stop") ? 299 : 0;
    };
    config_.postHandler = [](mg_connection*, RequestData*) -> std::int32_t { return 298; };
    Start();
    EXPECT_EQ(Exchange(Get("/index.html?stop=1")), "");
    EXPECT_EQ(statuses_.Next(), 299);
    EXPECT_EQ(Exchange(Get("/index.html?go=1")),
              ExpectedResponse(Site().at("index.html"), "text/html"));
    EXPECT_EQ(statuses_.Next(), 200);
    // Both hooks would stop this request. The result 298 shows that the post hook's status ends it
    // before the query hook can return 299.
    EXPECT_EQ(Exchange(Post("/index.html?stop=1", "x=1")), "");
    EXPECT_EQ(statuses_.Next(), 298);
}

TEST_F(DispatcherTest, PostBodiesAreReadInBoundedPieces) {
    config_.postHandler = RecordingPostHook;
    Start();
    using Pairs = std::map<std::u16string, std::u16string>;
    // Two bytes short of the limit to leave room for "a=", so "a=" + limit has exactly
    // kMaxPostBodyBytes bytes and one more "y" goes over.
    const std::string limit(static_cast<std::size_t>(kMaxPostBodyBytes) - 2, 'x');
    struct Case {
        const char* name;
        std::string request;
        Pairs parameters;
    };
    // "x=%2526" must come out as "%26"; decoding it twice would give "&". A part without "=" is
    // stored as a value under the empty key. The zero-byte body is built with an explicit length
    // of 7, since the string would otherwise stop at the zero. The two chunks, 4 and 3 bytes long,
    // join to "a=1&b=2". A body over the limit still reaches the hook, but with no parameters.
    const Case cases[] = {
        {"decoded once per part", Post("/", "x=%2526"), {{u"x", u"%26"}}},
        {"UTF-8 escapes", Post("/", "name=J%C3%B6rg&ok"), {{u"name", u"J\u00f6rg"}, {u"", u"ok"}}},
        {"text ends at a zero byte", Post("/", std::string("a=1\0b=2", 7)), {{u"a", u"1"}}},
        {"length 0", Post("/", ""), {}},
        {"chunked",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\na=1&\r\n3\r\nb=2\r\n0\r\n\r\n",
         {{u"a", u"1"}, {u"b", u"2"}}},
        {"exactly the limit", Post("/", "a=" + limit), {{u"a", Utf8ToUtf16(limit)}}},
        {"one byte over the limit", Post("/", "a=" + limit + "y"), {}},
        {"a length far beyond what is sent",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000000000\r\n\r\na=1",
         {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(hookMutex);
            hookEvents.clear();
            // A marker that matches no expected result. Without it, a hook that was never called
            // would look like one called with no parameters.
            postParameters = {{u"not", u"called"}};
        }
        // The hook answers 0, so the index page follows in every case.
        EXPECT_EQ(Exchange(row.request), ExpectedResponse(Site().at("index.html"), "text/html"));
        EXPECT_EQ(statuses_.Next(), 200);
        std::lock_guard lock(hookMutex);
        EXPECT_EQ(hookEvents.size(), 1u);
        EXPECT_EQ(postParameters, row.parameters);
    }
}

TEST_F(DispatcherTest, SendDataOrFileWritesDataOrHandsTheFileToCivetWeb) {
    // Static because the hook captures nothing and still needs the name, which is known only once
    // the temporary folder exists.
    static std::string fileName;
    test::TempDir dir;
    fileName = (dir.path() / "datalist_1.json").string();
    test::WriteFile(fileName, "[\"from disk\"]");
    config_.queryHandler = [](mg_connection* connection, RequestData* request) -> std::int32_t {
        static const std::string data = "[1,2,3]";
        if (request->parameters.contains(u"file")) {
            // For a file the result is 1 when it was handed over, not a byte count as in the data
            // branch below.
            return SendDataOrFile(connection, Utf8ToUtf16(fileName), nullptr, 0) == 1 ? 200 : 0;
        }
        // The name passed here only picks the content type: the answer is application/json
        // although the URL ends in .php.
        const std::int32_t written = SendDataOrFile(
            connection, u"\\getdata.json", reinterpret_cast<const std::uint8_t*>(data.data()),
            static_cast<std::int32_t>(data.size()));
        // A result other than 0 ends the request. The hook has already written the answer, and 0
        // would let the dispatcher go on to the path.
        return written == static_cast<std::int32_t>(data.size()) ? 200 : 500;
    };
    Start();
    EXPECT_EQ(Exchange(Get("/getdata.php?x=1")), ExpectedResponse("[1,2,3]", "application/json"));
    EXPECT_EQ(statuses_.Next(), 200);
    // CivetWeb writes this head with lines of its own, so only the status line and the body are
    // compared.
    const std::string fromDisk = Exchange(Get("/getdata.php?file=1"));
    EXPECT_EQ(fromDisk.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << fromDisk;
    EXPECT_TRUE(fromDisk.ends_with("\r\n\r\n[\"from disk\"]")) << fromDisk;
    EXPECT_EQ(statuses_.Next(), 200);
    // With neither data nor a file name there is nothing to send, and the result is 0.
    EXPECT_EQ(SendDataOrFile(nullptr, u"", nullptr, 0), 0);
}

// The site folder beside the test program, as the program keeps www beside itself.
class DiskSite {
  public:
    DiskSite()
        : name_("site_" + std::to_string(test::TestOwnerProcess())),
          root_(std::filesystem::path(ProgramFolder()) / name_),
          secret_(std::filesystem::path(ProgramFolder()) / (name_ + "_secret.txt")) {
        // The two pages lie inside the site folder and the third file beside it, so a path that
        // climbs one level would reach it.
        test::WriteFile(root_ / "a.html", "<p>a</p>");
        test::WriteFile(root_ / "sub" / "b.html", "<p>b</p>");
        test::WriteFile(secret_, "secret");
    }
    ~DiskSite() {
        // The error_code overloads report a failure without throwing, which matters in a
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
        std::filesystem::remove(secret_, ignored);
    }
    const std::string& name() const { return name_; }
    std::string root() const { return root_.string(); }
    std::string secretName() const { return secret_.filename().string(); }

  private:
    // Declared first because members are initialised in declaration order, and root_ and secret_
    // are both built from name_.
    std::string name_;
    std::filesystem::path root_;
    std::filesystem::path secret_;
};

bool IsCivetWebFileResponse(const std::string& response, const std::string& body) {
    // Including the blank line in the comparison means the body must begin right after the head,
    // with nothing in front of it.
    return response.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && response.ends_with("\r\n\r\n" + body);
}

TEST_F(DispatcherTest, WithoutAPackFilesComeFromTheSiteFolderBesideTheProgram) {
    DiskSite site;
    // siteRoot is only a folder name, which the dispatcher resolves itself, while document_root
    // gets the full path for CivetWeb.
    config_.siteRoot = Utf8ToUtf16(site.name());
    config_.options.document_root = Utf8ToUtf16(site.root());
    // Lets the query replace the path after CivetWeb has normalised the URI, so that paths with
    // ".." in them still reach the dispatcher's own check.
    config_.queryHandler = [](mg_connection*, RequestData* request) -> std::int32_t {
        if (request->parameters.contains(u"to"))
            request->path = request->parameters[u"to"].value;
        return 0;
    };
    Start(/*withPack=*/false);
    // Resolved against the program folder, whatever the current folder is.
    const std::filesystem::path previous = std::filesystem::current_path();
    // A site folder resolved against the current folder would not be found from here.
    std::filesystem::current_path("/");

    struct Case {
        std::string request;
        int status;
        std::string body;  // empty: nothing may be written
    };
    // %5C is an encoded backslash, so the parameter decodes to "\..\" followed by the file's name.
    const std::string up = "%5C..%5C" + site.secretName();
    // Result 0 leaves the request to CivetWeb. The same file with a query string takes the
    // dispatcher's own branch and gives 200.
    const Case cases[] = {
        {Get("/a.html"), 0, "<p>a</p>"},        // left to CivetWeb's document root
        {Get("/a.html?x=1"), 200, "<p>a</p>"},  // sent by the dispatcher
        {Post("/sub/b.html", "k=v"), 200, "<p>b</p>"},
        {Get("/a.html?to=/sub/b.html"), 200, "<p>b</p>"},
        {Get("/a.html?to=%5Csub%5Cb.html"), 200, "<p>b</p>"},
        {Get("/sub/../a.html?x=1"), 200, "<p>a</p>"},
        // CivetWeb drops the leading "..": a missing file, silenced by the error callback.
        {Get("/../" + site.secretName() + "?x=1"), 200, ""},
        {Get("/a.html?to=" + up), 404, ""},
        {Get("/a.html?to=/sub/../../" + site.secretName()), 404, ""},
        {Get("/a.html?to=..%2F" + site.secretName()), 404, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.request);
        const std::string response = Exchange(row.request);
        if (row.body.empty()) {
            EXPECT_EQ(response, "");
        } else {
            EXPECT_TRUE(IsCivetWebFileResponse(response, row.body)) << response;
        }
        EXPECT_EQ(statuses_.Next(), row.status);
    }
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(previous);
}

// An empty string means the path is refused. Any ".." part is enough for that, even in "a/../b",
// which would end up inside the folder. Empty and "." parts are dropped, both slashes separate,
// and "..." is an ordinary name. The embedded zero needs the explicit length 4 to get into the
// string.
TEST(SiteFilePath, StaysInsideTheSiteFolder) {
    const std::string f = ProgramFolder();
    EXPECT_EQ(SiteFilePath(u"www", u"\\a\\b.html"), f + "www/a/b.html");
    EXPECT_EQ(SiteFilePath(u"www", u"/a//./b.html"), f + "www/a/b.html");
    EXPECT_EQ(SiteFilePath(u"www", u"\\"), f + "www");
    EXPECT_EQ(SiteFilePath(u"www", u"\\..\\x"), "");
    EXPECT_EQ(SiteFilePath(u"www", u"a/../b"), "");
    EXPECT_EQ(SiteFilePath(u"www", u".."), "");
    EXPECT_EQ(SiteFilePath(u"www", std::u16string(u"\\a\0b", 4)), "");
    EXPECT_EQ(SiteFilePath(u"www", u"\\...\\x"), f + "www/.../x");
}

// Scripted result of the dispatcher's write; kReal passes the call on to mg_write. Every
// call's bytes are kept, so the test sees that head and body leave in one write.
constexpr int kReal = 1000;
// Set on the test thread and read by the server's thread inside ScriptedWriter.
std::atomic<int> writeResult{kReal};
std::mutex writesMutex;
std::vector<std::string> writes;

int ScriptedWriter(mg_connection* connection, const void* data, std::size_t size) {
    {
        std::lock_guard lock(writesMutex);
        writes.emplace_back(static_cast<const char*>(data), size);
    }
    const int result = writeResult.load();
    // Calls the real function directly, because mg_write would come back here through the wrapper.
    // Any other result is returned without a byte being sent.
    return result == kReal ? __real_mg_write(connection, data, size) : result;
}

TEST_F(DispatcherTest, OneWriteCarriesTheResponseAndItsResultGivesTheStatus) {
    Start();
    const std::string css = ExpectedResponse(Site().at("assets/css/main.css"), "text/css");
    struct Case {
        std::string target;
        int result;
        int status;
        std::string written;
    };
    // A write result of 0 stands for a closed connection, -1 gives 500, and a real write gives
    // 200, also for an empty body and for one of 3 MiB.
    const Case cases[] = {
        {"/assets/css/main.css", 0, kStatusConnectionClosed, css},
        {"/assets/css/main.css", -1, 500, css},
        {"/assets/css/main.css", kReal, 200, css},
        {"/empty.txt", kReal, 200, ExpectedResponse("", "text/plain")},
        {"/big.bin", kReal, 200,
         ExpectedResponse(Site().at("big.bin"), "application/octet-stream")},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(testing::Message() << row.target << " write result " << row.result);
        // The result is set and the old writes are cleared before the writer goes in, so what it
        // records belongs to this request alone.
        writeResult = row.result;
        {
            std::lock_guard lock(writesMutex);
            writes.clear();
        }
        SetResponseWriter(ScriptedWriter);
        const std::string received = Exchange(Get(row.target));
        EXPECT_EQ(statuses_.Next(), row.status);
        {
            std::lock_guard lock(writesMutex);
            // Ends the test on a wrong count, since writes[0] is read next.
            ASSERT_EQ(writes.size(), 1u);
            // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of
            // body.
            EXPECT_TRUE(writes[0] == row.written) << writes[0].size() << " bytes written";
        }
        EXPECT_TRUE(received == (row.result == kReal ? row.written : std::string()));
        // With the real writer back, a plain request shows that the server still answers after a
        // failed write.
        SetResponseWriter(nullptr);
        EXPECT_EQ(Exchange(Get("/")), ExpectedResponse(Site().at("index.html"), "text/html"));
        EXPECT_EQ(statuses_.Next(), 200);
    }
}

// A client that resets the connection before the answer is written.
std::mutex holdMutex;
std::condition_variable holdChanged;
// This flag and clientGone are guarded by holdMutex. The hook sets the first and the test sets the
// second.
bool hookEntered = false;
bool clientGone = false;

TEST_F(DispatcherTest, AClientThatResetsTheConnectionGives500) {
    config_.queryHandler = [](mg_connection*, RequestData*) -> std::int32_t {
        std::unique_lock lock(holdMutex);
        hookEntered = true;
        holdChanged.notify_all();
        // The predicate covers spurious wake-ups, and also a clientGone that was set before the
        // wait began.
        holdChanged.wait(lock, [] { return clientGone; });
        return 0;
    };
    Start();
    test::RawConnection connection(port_);
    ASSERT_TRUE(connection.Send(Get("/big.bin?hold=1")));
    {
        // Waiting for the hook makes sure the server has read the request before the reset; an
        // earlier reset could keep the request from reaching the dispatcher at all.
        std::unique_lock lock(holdMutex);
        holdChanged.wait(lock, [] { return hookEntered; });
    }
    connection.Reset();
    {
        std::lock_guard lock(holdMutex);
        clientGone = true;
    }
    holdChanged.notify_all();
    EXPECT_EQ(statuses_.Next(), 500);
}

TEST_F(DispatcherTest, ManyClientsAtOnceEachGetACompleteAnswer) {
    Start();
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"/", ExpectedResponse(Site().at("index.html"), "text/html")},
        {"/assets/css/main.css", ExpectedResponse(Site().at("assets/css/main.css"), "text/css")},
        {"/assets/fonts/FontAwesome.otf",
         ExpectedResponse(Site().at("assets/fonts/FontAwesome.otf"), "application/font-sfnt")},
        {"/big.bin", ExpectedResponse(Site().at("big.bin"), "application/octet-stream")},
        {"/missing.css", ""},
    };
    constexpr int kClients = 48;
    constexpr int kRounds = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            for (int r = 0; r < kRounds; ++r) {
                // Shifts the target by client and round so that different entries are asked for at
                // the same time: with five targets, client 3 asks for numbers 3, 4, 0 and 1.
                const auto& [target, expected] =
                    targets[static_cast<std::size_t>(c + r) % targets.size()];
                if (HttpExchange(port_, Get(target)) != expected)
                    ++wrong;
            }
        });
    }
    // The threads use locals of this test by reference, so they must end before those go away and
    // before the count is read.
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(wrong.load(), 0);
    // Takes one result for each of the 48 * 4 = 192 requests. The values aren't compared, because
    // the order in which parallel requests finish is not fixed.
    for (int i = 0; i < kClients * kRounds; ++i) statuses_.Next();
}

}  // namespace
}  // namespace fernhollow
