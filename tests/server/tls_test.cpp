// TLS: a certificate made with OpenSSL for the test serves a request over HTTPS; a
// missing or broken certificate file makes StartServer fail.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/registry.h"
#include "platform/text.h"
#include "server/server.h"
#include "tests/server/test_support.h"
#include "tests/support/test_certificate.h"

namespace fernhollow {
namespace {

// Certificate and private key in one PEM file, as the program's ssl_cert.pem; "" when
// it could not be made.
std::string MakeCertificate(const test::TempDir& dir) {
    const std::filesystem::path both = dir.path() / "ssl_cert.pem";
    const test::TestCertificate certificate(both);
    return std::filesystem::exists(both) ? both.string() : "";
}

TEST(Tls, ServesTheSiteOverHttps) {
    test::TempDir dir;
    const std::string certificate = MakeCertificate(dir);
    ASSERT_FALSE(certificate.empty()) << "openssl could not make a certificate";
    static const std::vector<std::uint8_t> pack =
        test::BuildPack({{"index.html", "<h1>secure</h1>"}});
    ServerConfig config = test::LoopbackConfig();
    config.packData = pack.data();
    config.packSize = static_cast<std::int32_t>(pack.size());
    config.options.listening_ports = u"127.0.0.1:0,127.0.0.1:0s";
    config.options.ssl_certificate = Utf8ToUtf16(certificate);
    ASSERT_NE(StartServer(config), nullptr);
    const int port = test::ServerPort(config.serverContext, /*ssl=*/true);
    EXPECT_EQ(test::HttpsExchange(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              test::ExpectedResponse("<h1>secure</h1>", "text/html"));
    // The plain port of the same server answers alike.
    EXPECT_EQ(test::HttpExchange(test::ServerPort(config.serverContext),
                                 "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
              test::ExpectedResponse("<h1>secure</h1>", "text/html"));
    StopServer(config);
}

TEST(Tls, AMissingOrBrokenCertificateStopsTheStart) {
    test::TempDir dir;
    test::WriteFile(dir.path() / "broken.pem",
                    "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n");
    const std::string files[] = {(dir.path() / "missing.pem").string(),
                                 (dir.path() / "broken.pem").string()};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        ServerConfig config = test::LoopbackConfig();
        config.options.listening_ports = u"127.0.0.1:0s";
        config.options.ssl_certificate = Utf8ToUtf16(file);
        EXPECT_EQ(StartServer(config), nullptr);
        EXPECT_EQ(config.serverContext, nullptr);
    }
}

}  // namespace
}  // namespace fernhollow
