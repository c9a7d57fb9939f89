// A real browser on another origin tries what a hostile page would: read the data hook's
// answer, send a JSON post and a form post. Headless Chromium loads one probe page from a
// second server on another loopback address, from file://, and from the program's own
// server; only the last reads the answer and reaches the post hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "platform/text.h"
#include "server/dispatcher.h"
#include "server/server.h"
#include "tests/e2e/e2e_support.h"
#include "tests/server/test_support.h"

namespace fernhollow::e2e {
namespace {

// Reads the data answer, posts JSON (a pre-checked request) and a form (a simple one) to
// the server named after '#', and shows what it could read.
const char kProbe[] = R"(<!DOCTYPE html>
<title>probe</title>
<pre id="out">running</pre>
<form id="form" method="POST" target="sink"><input name="a" value="1"></form>
<iframe name="sink"></iframe>
<script>
const base = decodeURIComponent(location.hash.slice(1));
const seen = [];
const done = (what, value) => {
  seen.push(what + "=" + value);
  document.getElementById("out").textContent = seen.sort().join(" ");
};
fetch(base + "/getdata.php?x=1").then(r => r.text())
  .then(t => done("read", t.length), () => done("read", "blocked"));
fetch(base + "/json", {method: "POST", headers: {"Content-Type": "application/json"},
                       body: '{"q":"a&b"}'})
  .then(r => done("json", r.status), () => done("json", "blocked"));
const form = document.getElementById("form");
form.action = base + "/form";
form.submit();
</script>
)";

const std::string kData = "[{\"id\":1,\"name\":\"fern\"}]";
std::atomic<int> jsonPosts{0};
std::atomic<int> formPosts{0};

std::u16string dataFile;  // kData in a file, sent by CivetWeb as the demo data hook does

std::int32_t DataHook(mg_connection* connection, RequestData* request) {
    if (request->path != u"\\getdata.php")
        return 0;
    SendDataOrFile(connection, dataFile, nullptr, 0);
    return 200;
}

std::int32_t PostHook(mg_connection*, RequestData* request) {
    if (request->path == u"\\json")
        ++jsonPosts;
    if (request->path == u"\\form")
        ++formPosts;
    request->path = u"\\index.html";
    return 0;
}

// What the probe page showed after Chromium ran it.
std::string RunProbe(const std::string& url, const fs::path& profile) {
    const std::string sandbox = geteuid() == 0 ? "--no-sandbox " : "";
    const CommandResult r =
        RunCommand("timeout 120 chromium --headless " + sandbox +
                   "--disable-gpu --disable-quic --no-first-run --disable-background-networking "
                   "--disable-component-update --disable-sync --user-data-dir=" +
                   Quote(profile.string()) + " --virtual-time-budget=5000 --dump-dom " +
                   Quote(url) + " 2>/dev/null");
    const std::size_t start = r.out.find("<pre id=\"out\">");
    if (start == std::string::npos)
        return "no page: " + r.out;
    const std::size_t end = r.out.find("</pre>", start);
    return r.out.substr(start + 14, end - start - 14);
}

class BrowserOriginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (RunCommand("command -v chromium").status != 0)
            GTEST_SKIP() << "chromium is not installed";
        pack_ = test::BuildPack({{"index.html", "<p>index</p>"}, {"probe.html", kProbe}});
        config_ = test::LoopbackConfig();
        config_.packData = pack_.data();
        config_.packSize = static_cast<std::int32_t>(pack_.size());
        config_.queryHandler = DataHook;
        config_.postHandler = PostHook;
        ASSERT_NE(StartServer(config_), nullptr);
        target_ = "http://127.0.0.1:" + std::to_string(test::ServerPort(config_.serverContext));

        // The hostile page's own server, on another loopback address.
        std::ofstream(dir_.path() / "probe.html") << kProbe;
        std::ofstream(dir_.path() / "data.json") << kData;
        dataFile = Utf8ToUtf16((dir_.path() / "data.json").string());
        const std::string root = dir_.path().string();
        const char* options[] = {"listening_ports", "127.0.0.2:0", "document_root", root.c_str(),
                                 nullptr};
        mg_callbacks callbacks{};
        other_ = mg_start(&callbacks, nullptr, options);
        ASSERT_NE(other_, nullptr);
        otherOrigin_ = "http://127.0.0.2:" + std::to_string(test::ServerPort(other_));
    }

    void TearDown() override {
        if (other_ != nullptr)
            mg_stop(other_);
        if (config_.serverContext != nullptr)
            StopServer(config_);
    }

    std::string Probe(const std::string& page) {
        return RunProbe(page + "#" + target_, dir_.path() / ("profile-" + std::to_string(++runs_)));
    }

    test::TempDir dir_{"fh-origin-"};
    std::vector<std::uint8_t> pack_;
    ServerConfig config_;
    mg_context* other_ = nullptr;
    std::string target_;
    std::string otherOrigin_;
    int runs_ = 0;
};

TEST_F(BrowserOriginTest, OtherOriginsReadNothingAndReachNoPostHook) {
    for (const std::string& page :
         {otherOrigin_ + "/probe.html", "file://" + (dir_.path() / "probe.html").string()}) {
        SCOPED_TRACE(page);
        jsonPosts = 0;
        formPosts = 0;
        EXPECT_EQ(Probe(page), "json=blocked read=blocked");
        EXPECT_EQ(jsonPosts.load(), 0);
        EXPECT_EQ(formPosts.load(), 0);
    }
}

TEST_F(BrowserOriginTest, TheProgramsOwnPageReadsAndPosts) {
    jsonPosts = 0;
    formPosts = 0;
    EXPECT_EQ(Probe(target_ + "/probe.html"), "json=200 read=" + std::to_string(kData.size()));
    EXPECT_EQ(jsonPosts.load(), 1);
    EXPECT_TRUE(WaitUntil([] { return formPosts.load() == 1; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace fernhollow::e2e
