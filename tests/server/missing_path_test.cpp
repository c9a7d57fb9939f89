// A program that answers missing paths: 404 with the site's 404.html or a page of ours,
// the fallback page for a browser's navigation to a route, and the development build
// (the folder on disk) answering byte for byte as the release build (the pack) does.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "server/dispatcher_internal.h"
#include "server/server.h"
#include "tests/server/test_support.h"

namespace fernhollow {
namespace {

// The two bodies differ, so comparing a whole answer also tells which page was served.
const char kIndex[] = "<p>app</p>\n";
const char kNotFound[] = "<p>no such page</p>\n";

// Builds the whole expected answer, head and body, with the server code's own ResponseWithBody. A
// comparison against it therefore checks which page and status were chosen, not how a head is
// written.
std::string Page(const std::string& body, const std::u16string& type,
                 std::string_view status = "200 OK") {
    return ResponseWithBody(type, reinterpret_cast<const std::uint8_t*>(body.data()),
                            static_cast<std::int32_t>(body.size()), "", status);
}

// One way to build the program. The flags shape the site in SetUp and the expected answers in the
// test.
struct Build {
    bool fromDisk;
    bool notFoundPage;  // the site has a 404.html
    bool fallback;      // FALLBACK index.html
};

class MissingPathTest : public ::testing::TestWithParam<Build> {
  protected:
    // Sets up the same files for either kind of build. config_ has to be complete before
    // StartServer, and in a disk build the files are written first too.
    void SetUp() override {
        const Build build = GetParam();
        test::SiteFiles files = {{"index.html", kIndex}, {"img/frond.svg", "<svg/>"}};
        if (build.notFoundPage)
            files["404.html"] = kNotFound;
        config_ = test::LoopbackConfig();
        config_.program.answerMissingPaths = true;
        if (build.fallback)
            config_.program.fallbackPage = "index.html";
        if (build.fromDisk) {
            for (const auto& [name, bytes] : files)
                test::WriteFile(folder_.path() / "www" / name, bytes);
            // The parent folder is given with a trailing slash, while document_root names the www
            // folder inside it without one.
            config_.siteParentFolder = Utf8ToUtf16(folder_.path().string() + "/");
            config_.options.document_root = Utf8ToUtf16((folder_.path() / "www").string());
        } else {
            // config_ takes only a pointer and a size, so the bytes live in a member that outlasts
            // the running server. Changing pack_ after this point could leave packData dangling.
            pack_ = test::BuildPack(files);
            config_.packData = pack_.data();
            config_.packSize = static_cast<std::int32_t>(pack_.size());
        }
        ASSERT_NE(StartServer(config_), nullptr);
        port_ = test::ServerPort(config_.serverContext);
    }
    // GoogleTest runs TearDown even when the assertion in SetUp failed, hence the null check.
    void TearDown() override {
        if (config_.serverContext != nullptr)
            StopServer(config_);
    }

    std::string Exchange(const std::string& method, const std::string& target,
                         const std::string& accept) {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!accept.empty())
            request += "Accept: " + accept + "\r\n";
        return test::HttpExchange(port_, request + "\r\n");
    }

    test::TempDir folder_{"fh-missing-"};
    std::vector<std::uint8_t> pack_;
    ServerConfig config_;
    int port_ = 0;
};

// The expected answers depend on notFoundPage and fallback but never on fromDisk. That is what
// holds the disk and pack builds to the same answers.
TEST_P(MissingPathTest, StatusesAndBodies) {
    const Build build = GetParam();
    const std::string index = Page(kIndex, u"text/html");
    const std::string notFound =
        build.notFoundPage ? Page(kNotFound, u"text/html", "404 Not Found") : "";
    const std::string navigation = "text/html,application/xhtml+xml,*/*;q=0.8";
    // Without a fallback page this is empty, so the route cases move to the 404 checks below. For
    // example, GET /notes/42 with the navigation header expects the index page with 200 in a
    // fallback build, and a 404 in the others.
    const std::string routed = build.fallback ? index : "";  // "" : some 404

    const struct {
        const char* method;
        const char* target;
        std::string accept;
        std::string response;  // "" : a 404 page (the site's when it has one)
    } cases[] = {
        {"GET", "/", "", index},
        {"GET", "/img/frond.svg", "", Page("<svg/>", u"image/svg+xml")},
        {"GET", "/missing.css", "", ""},
        {"GET", "/missing.css", navigation, ""},
        {"GET", "/notes/42", navigation, routed},
        {"GET", "/notes/", navigation, routed},
        {"GET", "/img/", navigation, routed},  // a folder is listed nowhere
        {"HEAD", "/notes/42", navigation, routed},
        {"GET", "/notes/42", "*/*", ""},  // fetch() and curl
        {"GET", "/notes/42", "", ""},
        {"GET", "/app.js.map", navigation, ""},  // a file, not a route
        {"DELETE", "/notes/42", navigation, ""},
        {"GET", "/index.html%00.txt", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " Accept: " + c.accept);
        const std::string answer = Exchange(c.method, c.target, c.accept);
        // A named response and the site's own 404.html are compared byte for byte. Our page is
        // checked only by status line, content type and heading, so its other wording can change
        // freely.
        if (!c.response.empty()) {
            EXPECT_EQ(answer, c.response);
        } else if (build.notFoundPage) {
            EXPECT_EQ(answer, notFound);
        } else {
            EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.1 404 Not Found");
            EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
            EXPECT_NE(answer.find("<h1>Not Found</h1>"), std::string::npos) << answer;
        }
    }
}

// GoogleTest needs each name to be unique and made of letters and digits. Build{true, true, true}
// gives DiskWith404PageAndFallback.
std::string BuildName(const ::testing::TestParamInfo<Build>& info) {
    return std::string(info.param.fromDisk ? "Disk" : "Pack") +
           (info.param.notFoundPage ? "With404Page" : "WithOur404") +
           (info.param.fallback ? "AndFallback" : "");
}

// Three kinds of site, each run from the pack and from disk. A fallback page is tried only
// together with a 404.html.
INSTANTIATE_TEST_SUITE_P(Builds, MissingPathTest,
                         ::testing::Values(Build{false, false, false}, Build{false, true, false},
                                           Build{false, true, true}, Build{true, false, false},
                                           Build{true, true, false}, Build{true, true, true}),
                         BuildName);

}  // namespace
}  // namespace fernhollow
