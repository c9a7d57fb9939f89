// The demo hooks: the exact demo data, the temporary file's rules (exclusive, private,
// never through a planted link, unique per request, gone afterwards) and the answers a
// real CivetWeb sends through the server front end.
#include "app/demo_handlers.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "server/server.h"
#include "server/server_config.h"
#include "tests/support/demo_data_expected.h"
#include "tests/support/file_io.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

namespace fernhollow {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;

// Leaf names in whatever order the directory gives them, so callers should not rely on a position.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A private temporary folder, installed as the program's temporary folder.
class TempFolderTest : public ::testing::Test {
  protected:
    // The environment belongs to the whole process, so this has to run before the code under test
    // looks up its temporary folder, and before a server's threads start.
    void SetUp() override { setenv("TMPDIR", folder_.c_str(), 1); }
    void TearDown() override { unsetenv("TMPDIR"); }
    std::u16string Name(const std::string& leaf) const {
        return Utf8ToUtf16((folder_ / leaf).string());
    }
    test::TempDir dir_{"fh-app-test-"};  // removed with everything in it after TearDown
    // Members are initialised in the order they are declared, so dir_ must stay above this line.
    const fs::path folder_ = dir_.path();
};

TEST(DemoData, BlockIsThe718ByteListWithATerminatingZero) {
    const std::string expected = test::ExpectedDemoData();
    ASSERT_EQ(expected.size(), 718u);
    std::uint8_t* block = NewDemoDataBlock();
    ASSERT_NE(block, nullptr);
    // The length is given explicitly, so the comparison covers all 718 bytes and does not depend
    // on the terminating zero, which is checked apart at index 718.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 718), expected);
    EXPECT_EQ(block[718], 0);
    // The block belongs to the caller and comes from an array new.
    delete[] block;
}

using WriteDemoDataTest = TempFolderTest;

TEST_F(WriteDemoDataTest, CreatesAPrivateFileWithExactlyTheData) {
    ASSERT_NE(WriteDemoData(Name("datalist_a.json")), 0);
    EXPECT_EQ(ReadFile(folder_ / "datalist_a.json"), test::ExpectedDemoData());
    struct stat info {};
    ASSERT_EQ(stat((folder_ / "datalist_a.json").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(WriteDemoDataTest, NeverReplacesOrFollowsWhatIsThere) {
    // An existing file stays as it is.
    { std::ofstream(folder_ / "existing.json") << "keep"; }
    EXPECT_EQ(WriteDemoData(Name("existing.json")), 0);
    EXPECT_EQ(ReadFile(folder_ / "existing.json"), "keep");

    // A planted link, to an existing file and to a file not yet there, is not followed.
    { std::ofstream(folder_ / "victim") << "victim"; }
    fs::create_symlink(folder_ / "victim", folder_ / "link.json");
    EXPECT_EQ(WriteDemoData(Name("link.json")), 0);
    EXPECT_EQ(ReadFile(folder_ / "victim"), "victim");
    // The dangling link is the harder case: an open that creates files but is not exclusive would
    // follow it and make "absent".
    fs::create_symlink(folder_ / "absent", folder_ / "dangling.json");
    EXPECT_EQ(WriteDemoData(Name("dangling.json")), 0);
    EXPECT_FALSE(fs::exists(folder_ / "absent"));
    // is_symlink looks at the link itself, so these two lines show that the links were neither
    // removed nor replaced by files.
    EXPECT_TRUE(fs::is_symlink(folder_ / "link.json"));
    EXPECT_TRUE(fs::is_symlink(folder_ / "dangling.json"));
}

TEST_F(WriteDemoDataTest, FailsWithoutCreatingAnything) {
    // Joined from pieces because the zero must lie inside the string; code that cut the name there
    // would create a file called "a".
    const std::u16string nul = Name("a") + std::u16string(1, u'\0') + u"b.json";
    // In turn: an empty name, a folder that does not exist, the embedded zero, and a leaf of 300
    // characters, beyond the 255 bytes usual file systems allow.
    for (const std::u16string& name :
         {std::u16string(), Name("missing-folder/x.json"), nul, Name(std::string(300, 'v'))}) {
        SCOPED_TRACE(Utf16ToUtf8(name));
        EXPECT_EQ(WriteDemoData(name), 0);
    }
    EXPECT_TRUE(Names(folder_).empty());
}

// The hooks' own decisions, without a connection (none is touched when they decline).
TEST_F(TempFolderTest, QueryHandlerDeclinesOtherPathsAndUncreatableNames) {
    struct Case {
        std::u16string path;
        std::u16string value;
    };
    // The first three cases differ from the endpoint in the path, the last two only in a value
    // that cannot become part of a file name.
    const Case cases[] = {
        {u"\\GetData.php", u"x"},     // the name compares case-sensitively
        {u"\\getdata.phpx", u"x"},    // the whole last component
        {u"\\getdata.php\\x", u"x"},  // a folder of that name is not the endpoint
        {u"\\getdata.php", std::u16string(u"a\0b", 3)},  // a name no file system holds
        {u"\\getdata.php", std::u16string(300, u'v')},   // too long for a file name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.path));
        RequestData request;
        request.path = c.path;
        SetNameValue(request.parameters, u"", c.value);
        // The null connection holds the handler to its promise: declining with 0 must happen
        // before anything is sent.
        EXPECT_EQ(DemoQueryHandler(nullptr, &request), 0);
    }
    EXPECT_TRUE(Names(folder_).empty());
}

TEST(DemoPostHandler, RewritesThePathAndLeavesTheRest) {
    RequestData request;
    request.path = u"\\index.html";
    request.method = u"POST";
    SetNameValue(request.parameters, u"name", u"value");
    EXPECT_EQ(DemoPostHandler(nullptr, &request), 0);
    EXPECT_EQ(request.path, u"/elements.html");
    EXPECT_EQ(request.method, u"POST");
    // Asserted rather than expected, because at() on the next line would throw if the parameter
    // were gone.
    ASSERT_EQ(request.parameters.count(u"name"), 1u);
    EXPECT_EQ(request.parameters.at(u"name").value, u"value");
}

// For CivetWeb's http_error callback, 0 means the error has been dealt with, so the library sends
// no page of its own.
TEST(DemoErrorHandler, ClaimsEveryStatus) {
    for (int status : {400, 404, 405, 500, 503})
        EXPECT_EQ(DemoErrorHandler(nullptr, status, ""), 0);
}

// ---- through a real CivetWeb and the server front end, no pack (disk branch) ---------

std::string Get(int port, const std::string& target) {
    // The target goes out exactly as written, so percent escapes reach the server undecoded.
    // "Connection: close" makes the server end the connection after one reply.
    return test::HttpExchange(
        port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// A reply without a complete head gives an empty string, the same as an empty body.
std::string Body(const std::string& reply) {
    const std::size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Runs a real server on a loopback port and watches the temporary folder, so a test can see files
// that are already deleted by the time the reply is in. The base SetUp comes first, so TMPDIR is
// in place before the server starts.
class DemoServerTest : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The document root stands beside the temporary folder, not inside it, so that
        // Names(folder_) and the watch see nothing but temporary files. The TempDir therefore does
        // not remove it; TearDown does.
        docRoot_ = folder_.string() + "-www";
        fs::create_directories(docRoot_);
        config_.siteRoot = u"www";
        config_.postHandler = DemoPostHandler;
        config_.queryHandler = DemoQueryHandler;
        // Port 0 lets the system pick a free port, which mg_get_server_ports then reports, so
        // parallel test runs do not collide.
        config_.options.listening_ports = u"127.0.0.1:0";
        config_.options.document_root = Utf8ToUtf16(docRoot_.string());
        config_.callbacks.http_error = DemoErrorHandler;
        ASSERT_NE(StartServer(config_), nullptr);
        mg_server_port ports[4];
        ASSERT_GE(mg_get_server_ports(config_.serverContext, 4, ports), 1);
        port_ = ports[0].port;
        // Every file created in the temporary folder, in order.
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(inotify_, 0);
        ASSERT_GE(inotify_add_watch(inotify_, folder_.c_str(), IN_CREATE), 0);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a failed assertion in SetUp, so the server may not
        // be running. It is stopped before its folders and TMPDIR go away.
        if (config_.serverContext != nullptr)
            StopServer(config_);
        close(inotify_);
        fs::remove_all(docRoot_);
        TempFolderTest::TearDown();
    }
    // Drains the watch, so each call returns only the names created since the last one. The
    // descriptor does not block: an empty queue makes read fail and ends the loop.
    std::vector<std::string> CreatedNames() {
        std::vector<std::string> names;
        // The kernel's records are read in place through inotify_event pointers, which need that
        // type's alignment.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = read(inotify_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                if (event->len > 0)
                    names.emplace_back(event->name);
                // A record is the fixed header followed by len bytes of name, padding included;
                // stepping by the header alone would land inside the name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return names;
    }

    ServerConfig config_;
    fs::path docRoot_;
    int port_ = 0;
    int inotify_ = -1;
};

// Something must stand between the prefix and ".json": for value "x" the prefix has 11 characters,
// so "datalist_x-.json" with 16 fails and "datalist_x-7.json" with 17 passes.
bool HasFormOf(const std::string& name, const std::string& value) {
    const std::string prefix = "datalist_" + value + "-";
    return name.size() > prefix.size() + 5 && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - 5, 5, ".json") == 0 &&
           name.find('/', prefix.size()) == std::string::npos;
}

TEST_F(DemoServerTest, AnswersDataQueriesThroughAFileOfItsOwn) {
    struct Case {
        const char* target;
        const char* value;  // the value in the temporary file's name
    };
    // A named parameter such as id=5 leaves the value part empty, and so do values holding a
    // backslash, a slash (both sent escaped here) or a colon, which could otherwise shape the
    // path.
    const Case cases[] = {
        {"/getdata.php?printers", "printers"},
        {"/getdata.php?id=5", ""},
        {"/any/folder/getdata.php?x", "x"},
        {"/getdata.php?..%5Cx", ""},
        {"/getdata.php?a%2Fb", ""},
        {"/getdata.php?c:d", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string reply = Get(port_, c.target);
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
        EXPECT_EQ(Body(reply), test::ExpectedDemoData());
        const std::vector<std::string> created = CreatedNames();
        // One file per request; the names of earlier cases were taken out of the queue by their
        // own CreatedNames call.
        ASSERT_EQ(created.size(), 1u);
        EXPECT_TRUE(HasFormOf(created[0], c.value)) << created[0];
        EXPECT_TRUE(Names(folder_).empty()) << "the temporary file is deleted after sending";
    }
}

TEST_F(DemoServerTest, APlantedLinkAtThePredictableNameIsLeftAlone) {
    const fs::path victim = folder_.string() + "-victim";
    { std::ofstream(victim) << "precious"; }
    // The link has the name a file would get without its unique part, the one an outsider could
    // foresee.
    fs::create_symlink(victim, folder_ / "datalist_printers.json");
    const std::string reply = Get(port_, "/getdata.php?printers");
    EXPECT_EQ(Body(reply), test::ExpectedDemoData());
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(folder_ / "datalist_printers.json"));
    EXPECT_EQ(fs::read_symlink(folder_ / "datalist_printers.json"), victim);
    // The victim lies outside the temporary folder, so the TempDir would leave it behind.
    fs::remove(victim);
}

TEST_F(DemoServerTest, SimultaneousQueriesWithOneValueDoNotDisturbEachOther) {
    constexpr int kClients = 24;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them; no lock is needed, and join comes before the reads.
    std::vector<std::string> bodies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] { bodies[i] = Body(Get(port_, "/getdata.php?same")); });
    for (std::thread& client : clients) client.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(bodies[i], test::ExpectedDemoData()) << "client " << i;
    const std::vector<std::string> created = CreatedNames();
    // The count shows that no request shared a file, and the pairwise comparison that no name was
    // used again after its file was deleted.
    EXPECT_EQ(created.size(), static_cast<std::size_t>(kClients));
    for (std::size_t i = 0; i < created.size(); ++i)
        for (std::size_t j = i + 1; j < created.size(); ++j) EXPECT_NE(created[i], created[j]);
    EXPECT_TRUE(Names(folder_).empty());
}

TEST_F(DemoServerTest, CivetWebSendsNoErrorPageOfItsOwn) {
    // Not in the document root: CivetWeb's 404 goes through DemoErrorHandler, which claims
    // it, so the client gets nothing at all.
    EXPECT_EQ(Get(port_, "/missing.css"), "");
    // A malformed request line is silenced the same way.
    EXPECT_EQ(test::HttpExchange(port_, "BLAH\r\n\r\n"), "");
    // The disk branch still serves what is there, through CivetWeb's own head.
    { std::ofstream(docRoot_ / "page.html") << "<p>here</p>"; }
    // A page that does arrive shows that the empty replies above come from the error path and not
    // from a server that has stopped answering.
    EXPECT_EQ(Body(Get(port_, "/page.html")), "<p>here</p>");
}

}  // namespace
}  // namespace fernhollow
