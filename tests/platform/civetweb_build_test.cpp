// Properties of the project's own CivetWeb build: which features are compiled in, which
// option names mg_start accepts, and that HTTPS works with OpenSSL 3 linked directly.
#include <arpa/inet.h>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_certificate.h"

namespace {

namespace fs = std::filesystem;
using fernhollow::test::TestCertificate;

// Answers every request with a short body that says whether it came over TLS.
int AnswerHandler(mg_connection* conn, void*) {
    const mg_request_info* info = mg_get_request_info(conn);
    // For the tests' GET /probe the body is "tls /probe" (10 bytes) or "plain /probe" (12 bytes),
    // so one string shows both which socket took the request and which path arrived.
    std::string body = std::string(info->is_ssl ? "tls " : "plain ") + info->local_uri;
    // Content-Length is taken from the finished body, and the connection is closed after it, which
    // ends the clients' read loops.
    mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
              body.size(), body.c_str());
    // A nonzero return tells CivetWeb that the request was answered here; 0 would hand it on to
    // the normal file handling.
    return 200;
}

// A running CivetWeb context, stopped at the end of the scope.
class Server {
  public:
    // Flattens the pairs into the name, value, name, value list that CivetWeb expects. A failed
    // start does not throw: the object exists with a null context, so callers check Running()
    // before they use a port.
    explicit Server(const std::vector<std::pair<std::string, std::string>>& options) {
        std::vector<const char*> list;
        for (const auto& [name, value] : options) {
            // These pointers borrow from the strings in options, which stay alive for the whole
            // constructor call.
            list.push_back(name.c_str());
            list.push_back(value.c_str());
        }
        // The list carries no count; this null is what ends it.
        list.push_back(nullptr);
        mg_callbacks callbacks{};
        mg_init_data init{};
        init.callbacks = &callbacks;
        init.configuration_options = list.data();
        // Starts empty so that error_ is empty too when mg_start2 writes no message.
        char text[256] = "";
        mg_error_data error{};
        error.text = text;
        error.text_buffer_size = sizeof text;
        context_ = mg_start2(&init, &error);
        error_ = text;
        // Registered only on a context that started. The handler on "/" also takes longer paths
        // such as /probe.
        if (context_)
            mg_set_request_handler(context_, "/", AnswerHandler, nullptr);
    }
    ~Server() {
        if (context_)
            mg_stop(context_);
    }
    // A copy would hold the same context, and both destructors would stop it.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Running() const { return context_ != nullptr; }
    const std::string& Error() const { return error_; }

    // The port of the listening socket with the given TLS flag; 0 when there is none.
    int Port(bool ssl) const {
        // Room for four sockets; the tests here open at most two. The options ask for port 0, so
        // the number the system chose has to be read back from the running context.
        mg_server_port ports[4] = {};
        int n = mg_get_server_ports(context_, 4, ports);
        for (int i = 0; i < n; ++i) {
            if ((ports[i].is_ssl != 0) == ssl)
                return ports[i].port;
        }
        return 0;
    }

  private:
    mg_context* context_ = nullptr;
    std::string error_;
};

// Gives a connected descriptor that the caller must close, or -1 with nothing left open. A failed
// socket() shows up as a failed connect, which refuses descriptor -1.
int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// An array rather than a pointer, so sizeof gives its length; senders subtract 1 to leave out the
// closing NUL. "Connection: close" lets a client read until the end instead of parsing
// Content-Length.
const char kRequest[] = "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Problems come back as text, or as an empty string when the request was not sent whole, so a
// failed expectation prints what happened.
std::string PlainGet(int port) {
    int fd = ConnectLoopback(port);
    if (fd < 0)
        return "connect failed";
    std::string response;
    if (send(fd, kRequest, sizeof kRequest - 1, 0) == static_cast<ssize_t>(sizeof kRequest - 1)) {
        char buffer[4096];
        // Ends on 0, when the server has closed, and on -1, keeping what was read until then.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            response.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return response;
}

// The defaults fail the checks made on them: -1 is not X509_V_OK (0), and 0 lies below
// TLS1_2_VERSION. A handshake that never finished therefore cannot look like a good one.
struct TlsResult {
    std::string response;
    long verify = -1;
    int version = 0;
};

// Fetches /probe over TLS, trusting only `trusted` and requiring it to be for 127.0.0.1.
TlsResult TlsGet(int port, X509* trusted) {
    TlsResult result;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // The store starts empty and no system certificates are loaded. It takes its own reference, so
    // the caller still owns trusted.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), trusted);
    // With SSL_VERIFY_PEER a client breaks off the handshake when the certificate does not verify,
    // so SSL_connect gives 1 only for an accepted one.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    // Has to be set before SSL_connect, because the address is compared while the chain is being
    // verified.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    int fd = ConnectLoopback(port);
    SSL_set_fd(ssl, fd);
    if (fd >= 0 && SSL_connect(ssl) == 1) {
        result.verify = SSL_get_verify_result(ssl);
        result.version = SSL_version(ssl);
        SSL_write(ssl, kRequest, static_cast<int>(sizeof kRequest - 1));
        char buffer[4096];
        for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
            result.response.append(buffer, static_cast<size_t>(n));
        }
    } else {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        result.response = std::string("handshake failed: ") + text;
    }
    // SSL_set_fd leaves the descriptor with the caller, so freeing ssl does not close it; that is
    // done separately below.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (fd >= 0)
        close(fd);
    return result;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test must come first: with a shorter text the unsigned subtraction would wrap round
    // and compare would throw. For "connect failed" (14) and "plain /probe" (12) the comparison
    // starts at 2, sees "nnect failed" and gives false.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class CivetWebBuild : public testing::Test {
  protected:
    // Runs once before the first test and is paired with mg_exit_library after the last, while
    // SetUp and TearDown run around each test.
    static void SetUpTestSuite() { mg_init_library(0); }
    static void TearDownTestSuite() { mg_exit_library(); }

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "civetweb-build-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so dir_ can only be taken from it
        // afterwards. On failure the assertion leaves SetUp and the test body is not run.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "www");
        // The temporary stream is flushed and closed at the end of the statement, so the content
        // is on disk before a server starts.
        std::ofstream(dir_ / "www" / "index.html") << "index";
        std::ofstream(dir_ / "htpasswd");  // password files must exist, empty is fine
    }
    // Each Server is a local of a test body or loop, so it has stopped before the folder with its
    // logs and certificates goes.
    void TearDown() override { fs::remove_all(dir_); }

    // Only builds the name; the file need not exist, which the missing.pem case relies on.
    std::string Path(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(CivetWebBuild, CompiledInFeatures) {
    EXPECT_STREQ(mg_version(), "1.15");
    struct {
        const char* name;
        unsigned feature;
        bool on;
    } features[] = {
        {"files", MG_FEATURES_FILES, true}, {"TLS", MG_FEATURES_TLS, true},
        {"IPv6", MG_FEATURES_IPV6, true},   {"caching", MG_FEATURES_CACHE, true},
        {"CGI", MG_FEATURES_CGI, false},    {"websocket", MG_FEATURES_WEBSOCKET, false},
        {"Lua", MG_FEATURES_LUA, false},    {"server-side JS", MG_FEATURES_SSJS, false},
    };
    for (const auto& f : features) {
        SCOPED_TRACE(f.name);
        // mg_check_feature gives feature bits rather than a plain 1, hence the comparison with 0.
        EXPECT_EQ(mg_check_feature(f.feature) != 0, f.on);
    }
}

// Every option name the front end can pass: a value CivetWeb takes for it, and whether
// this build knows the name. case_sensitive exists only on Windows; the websocket
// options need websocket support, which is left out (see cmake/civetweb.cmake).
TEST_F(CivetWebBuild, AcceptsTheFrontEndsOptionNames) {
    TestCertificate certificate(dir_ / "cert.pem");
    const std::string cert = Path("cert.pem");
    // Naming the account the test already runs as means run_as_user asks for no real change of
    // user.
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    // The values are std::string because Path() returns temporaries, to which a plain pointer
    // would dangle. Accepted means only that the context starts: the cgi_ names are known although
    // CGI itself is expected to be off.
    const struct {
        const char* name;
        std::string value;
        bool accepted;
    } options[] = {
        {"access_control_allow_headers", "*", true},
        {"access_control_allow_methods", "GET, POST", true},
        {"access_control_allow_origin", "*", true},
        {"access_control_list", "-0.0.0.0/0,+127.0.0.1", true},
        {"access_log_file", Path("access.log"), true},
        {"additional_header", "X-Probe: 1", true},
        {"allow_index_script_resource", "no", true},
        {"allow_sendfile_call", "no", true},
        {"authentication_domain", "example.test", true},
        {"case_sensitive", "no", false},
        {"cgi_environment", "A=1", true},
        {"cgi_interpreter", "/bin/sh", true},
        {"cgi_pattern", "**.cgi$", true},
        {"cgi_timeout_ms", "1000", true},
        {"decode_url", "yes", true},
        {"document_root", Path("www"), true},
        {"enable_auth_domain_check", "no", true},
        {"enable_directory_listing", "no", true},
        {"enable_keep_alive", "no", true},
        {"enable_websocket_ping_pong", "no", false},
        {"error_log_file", Path("error.log"), true},
        {"error_pages", Path("www") + "/", true},
        {"extra_mime_types", ".probe=text/plain", true},
        {"global_auth_file", Path("htpasswd"), true},
        {"hide_files_patterns", "**.secret$", true},
        {"index_files", "index.html", true},
        {"keep_alive_timeout_ms", "500", true},
        {"linger_timeout_ms", "100", true},
        {"listening_ports", "127.0.0.1:0", true},
        {"num_threads", "2", true},
        // CivetWeb 1.15 compares the request URI with each protected prefix over the
        // prefix's length, reading past a shorter URI: keep the prefix short.
        {"protect_uri", "/x=" + Path("htpasswd"), true},
        {"put_delete_auth_file", Path("htpasswd"), true},
        {"request_timeout_ms", "1000", true},
        {"run_as_user", user->pw_name, true},
        {"ssi_pattern", "**.shtml$", true},
        {"ssl_ca_file", cert, true},
        {"ssl_ca_path", dir_.string(), true},
        {"ssl_certificate", cert, true},
        {"ssl_cipher_list", "HIGH", true},
        {"ssl_default_verify_paths", "no", true},
        {"ssl_protocol_version", "4", true},
        {"ssl_short_trust", "no", true},
        {"ssl_verify_depth", "9", true},
        {"ssl_verify_peer", "no", true},
        {"static_file_max_age", "0", true},
        {"strict_transport_security_max_age", "0", true},
        {"tcp_nodelay", "1", true},
        {"throttle", "*=0", true},
        {"url_rewrite_patterns", "/alias=" + Path("www"), true},
        {"websocket_root", Path("www"), false},
        {"websocket_timeout_ms", "1000", false},
    };
    // Adding or dropping a row means changing this number as well.
    ASSERT_EQ(std::size(options), 51u);

    // Collects the accepted options for the last server: 51 rows less 4 refused ones, less
    // listening_ports and global_auth_file, leaves 45, and the two-socket listening_ports added
    // after the loop makes 46.
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& option : options) {
        SCOPED_TRACE(option.name);
        // Listen on a free loopback port, never CivetWeb's default 8080.
        std::vector<std::pair<std::string, std::string>> list = {
            {"listening_ports", "127.0.0.1:0"}};
        // The list already holds listening_ports with the same value, so its own row adds nothing.
        if (std::string(option.name) != "listening_ports")
            list.push_back({option.name, option.value});
        // One option per server, so a failure points at a single name. The server stops at the end
        // of each round, before the next one opens its files.
        Server server(list);
        EXPECT_EQ(server.Running(), option.accepted) << server.Error();
        if (!option.accepted) {
            // The message must name the option, which shows that the name was refused and that the
            // start did not fail for another reason.
            EXPECT_NE(server.Error().find(option.name), std::string::npos) << server.Error();
        } else if (std::string(option.name) != "listening_ports" &&
                   std::string(option.name) != "global_auth_file") {
            // (A global password file would answer every request with 401.)
            all.push_back({option.name, option.value});
        }
    }

    // All accepted options together, with a TLS port as well.
    all.push_back({"listening_ports", "127.0.0.1:0,127.0.0.1:0s"});
    // The TLS socket can open because ssl_certificate is among the collected options; the request
    // itself goes to the plain one.
    Server server(all);
    ASSERT_TRUE(server.Running()) << server.Error();
    std::string response = PlainGet(server.Port(false));
    EXPECT_TRUE(EndsWith(response, "plain /probe")) << response;
}

TEST_F(CivetWebBuild, ServesHttpsWithAGeneratedCertificate) {
    TestCertificate certificate(dir_ / "ssl_cert.pem");
    Server server({{"listening_ports", "127.0.0.1:0,127.0.0.1:0s"},
                   {"ssl_certificate", Path("ssl_cert.pem")},
                   {"document_root", Path("www")}});
    ASSERT_TRUE(server.Running()) << server.Error();
    // Port gives 0 when no TLS socket is listening, so this stops the test before a pointless
    // connection attempt.
    ASSERT_NE(server.Port(true), 0);

    // Trusts exactly the certificate the server was given, so a server presenting another one
    // would fail the handshake.
    TlsResult tls = TlsGet(server.Port(true), certificate.Certificate());
    EXPECT_EQ(tls.verify, X509_V_OK);
    // The version constants rise with the protocol (0x0303 for TLS 1.2, 0x0304 for 1.3), so a
    // later version passes too.
    EXPECT_GE(tls.version, TLS1_2_VERSION);
    // rfind from position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(tls.response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << tls.response;
    // The blank line in front pins the whole body, not just its last characters.
    EXPECT_TRUE(EndsWith(tls.response, "\r\n\r\ntls /probe")) << tls.response;

    // The same server answers on its other socket, so the TLS flag must follow the connection and
    // not the context.
    std::string plain = PlainGet(server.Port(false));
    EXPECT_TRUE(EndsWith(plain, "\r\n\r\nplain /probe")) << plain;
}

TEST_F(CivetWebBuild, RefusesToStartWithoutAUsableCertificate) {
    // Has the opening PEM line but no decodable content and no end line; missing.pem in the loop
    // is never created.
    std::ofstream(dir_ / "broken.pem") << "-----BEGIN CERTIFICATE-----\nnot base64\n";
    std::ofstream(dir_ / "empty.pem");
    for (const char* name : {"missing.pem", "broken.pem", "empty.pem"}) {
        SCOPED_TRACE(name);
        // TLS is the only socket asked for, so there is no plain one the server could run on
        // instead.
        Server server({{"listening_ports", "127.0.0.1:0s"}, {"ssl_certificate", Path(name)}});
        EXPECT_FALSE(server.Running());
    }
}

}  // namespace
