// A program of one's own serving the entries of its pack on a real server: encodings x
// validators x ranges, damaged entries, and entries read in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <random>
#include <thread>

#include "server/file_answer.h"
#include "server/server.h"
#include "server/stored_site.h"
#include "tests/server/test_support.h"
#include "tests/support/raw_pack.h"

namespace fernhollow {
namespace {

// One answer taken apart.
struct Answer {
    std::string statusLine;
    std::string head;  // the header lines but Date, each ended by CR LF
    std::string date;  // apart, as answers are compared and it changes by the second
    std::string body;

    std::optional<std::string> Field(const std::string& name) const {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return std::nullopt;
        const std::size_t from = at + name.size() + 4;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

Answer Parse(const std::string& bytes) {
    Answer answer;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) {
        answer.statusLine = bytes;
        return answer;
    }
    const std::size_t line = bytes.find("\r\n");
    answer.statusLine = bytes.substr(0, line);
    answer.head = bytes.substr(line, end + 2 - line);
    answer.body = bytes.substr(end + 4);
    answer.date = answer.Field("Date").value_or("");
    const std::string undated = test::WithoutDate(answer.head + "\r\n");
    answer.head = undated.substr(0, undated.size() - 2);
    return answer;
}

Answer Ask(int port, const std::string& method, const std::string& target,
           const std::string& headers) {
    return Parse(test::HttpExchange(
        port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n"));
}

// The data of a gzip member; nullopt when it is not one whole member.
std::optional<std::string> Gunzip(const std::string& member) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    std::string out;
    char piece[65536];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = static_cast<uInt>(member.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(piece);
        z.avail_out = sizeof piece;
        result = inflate(&z, Z_NO_FLUSH);
        out.append(piece, sizeof piece - z.avail_out);
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? std::optional<std::string>(out) : std::nullopt;
}

std::string Text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    static const char* const kWords[] = {
        "fern ", "hollow ", "<div class=\"leaf\">", "</div>\n", "moss ", "stone ", "river ", "\t"};
    std::string text;
    while (text.size() < size) text += kWords[random() % 8];
    text.resize(size);
    return text;
}

std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

void WaitForCheck(const ServerConfig& config) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!config.storedSite->CheckDone() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(config.storedSite->CheckDone());
}

std::uint32_t Crc(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

struct SiteFile {
    std::string name;
    std::string data;
    bool gzipForm;  // one record that shrinks
};

TEST(StoredAnswer, EncodingsValidatorsAndRanges) {
    // Built by the pack library with a 1 MiB buffer: the 1.5 MiB file is stored in parts.
    const std::vector<SiteFile> files = {
        {"index.html", Text(11000, 1), true},
        {"app.mjs", Text(700000, 2), true},  // larger than one piece
        {"tiny.txt", "ab", false},           // does not shrink
        {"noise.bin", Noise(300000, 3), false},
        {"parts.txt", Text(1536 * 1024, 4), false},
    };
    test::SiteFiles site;
    for (const SiteFile& file : files) site[file.name] = file.data;
    const std::vector<std::uint8_t> pack = test::BuildPack(site);
    ServerConfig config = test::OwnProgramConfig(pack.data(), pack.size());
    ASSERT_NE(StartServer(config), nullptr);
    WaitForCheck(config);
    const int port = test::ServerPort(config.serverContext);

    const struct {
        const char* header;  // Accept-Encoding's value (or values, in lines); null: none sent
        bool gzip;
    } encodings[] = {
        {nullptr, false},
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"gzip;q=0", false},
        {"*", true},
        {"*;q=0", false},
        {"identity", false},
        {"br, GZIP;q=0.5", true},
        {"*, gzip;q=0", false},
        {"x-gzip", true},
        {"deflate;q=1, *;q=0.1", true},
        // A list in several lines is one list.
        {"identity\r\naccept-encoding: gzip", true},
        {"gzip\r\nAccept-Encoding: *;q=0", true},
        {"*\r\nAccept-Encoding: gzip;q=0", false},
    };
    for (const SiteFile& file : files) {
        const std::string tag = EntityTag(Crc(file.data), file.data.size());
        const std::string gzTag = GzipEntityTag(Crc(file.data), file.data.size());
        for (const auto& encoding : encodings) {
            const std::string accept =
                encoding.header ? std::string("Accept-Encoding: ") + encoding.header + "\r\n" : "";
            const bool gzip = encoding.gzip && file.gzipForm;
            const std::string ownTag = gzip ? gzTag : tag;
            for (const char* validator : {"", "own", "other"}) {
                const std::string inm = std::string(validator) == "own"     ? ownTag
                                        : std::string(validator) == "other" ? (gzip ? tag : gzTag)
                                                                            : "";
                for (const char* range :
                     {"", "bytes=0-3", "bytes=-5", "bytes=100-", "bytes=99999999-"}) {
                    SCOPED_TRACE(file.name + " | " + (encoding.header ? encoding.header : "-") +
                                 " | " + validator + " | " + range);
                    std::string headers = accept;
                    if (!inm.empty())
                        headers += "If-None-Match: " + inm + "\r\n";
                    if (*range != '\0')
                        headers += std::string("Range: ") + range + "\r\n";
                    const Answer answer = Ask(port, "GET", "/" + file.name, headers);
                    // The representation is chosen first: a range is of the identity bytes.
                    const bool compressed = gzip && *range == '\0';
                    const std::string selectedTag = compressed ? gzTag : tag;
                    EXPECT_EQ(answer.Field("Vary"),
                              file.gzipForm ? std::optional<std::string>("Accept-Encoding")
                                            : std::nullopt);
                    EXPECT_EQ(answer.Field("ETag"), selectedTag);
                    if (inm == selectedTag) {
                        EXPECT_EQ(answer.statusLine, "HTTP/1.1 304 Not Modified");
                        EXPECT_EQ(answer.body, "");
                        EXPECT_EQ(answer.Field("Content-Length"), std::nullopt);
                        continue;
                    }
                    if (compressed) {
                        EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
                        EXPECT_EQ(answer.Field("Content-Encoding"), "gzip");
                        EXPECT_LT(answer.body.size(), file.data.size());
                        EXPECT_EQ(Gunzip(answer.body), file.data);
                        EXPECT_EQ(answer.Field("Content-Length"),
                                  std::to_string(answer.body.size()));
                        continue;
                    }
                    EXPECT_EQ(answer.Field("Content-Encoding"), std::nullopt);
                    const std::size_t size = file.data.size();
                    std::string expected = file.data;
                    std::string status = "HTTP/1.1 200 OK";
                    if (std::string(range) == "bytes=0-3") {
                        expected = file.data.substr(0, 4), status = "HTTP/1.1 206 Partial Content";
                    } else if (std::string(range) == "bytes=-5") {
                        expected = file.data.substr(size > 5 ? size - 5 : 0);
                        status = "HTTP/1.1 206 Partial Content";
                    } else if (std::string(range) == "bytes=100-") {
                        status = size > 100 ? "HTTP/1.1 206 Partial Content"
                                            : "HTTP/1.1 416 Range Not Satisfiable";
                        expected = size > 100 ? file.data.substr(100) : "";
                    } else if (*range != '\0') {
                        status = "HTTP/1.1 416 Range Not Satisfiable", expected = "";
                    }
                    EXPECT_EQ(answer.statusLine, status);
                    EXPECT_TRUE(answer.body == expected)
                        << answer.body.size() << " bytes, not " << expected.size();
                    EXPECT_EQ(answer.Field("Content-Length"), std::to_string(expected.size()));
                }
            }
            // HEAD: the GET's head, no body.
            SCOPED_TRACE(file.name + " HEAD " + (encoding.header ? encoding.header : "-"));
            const std::string request = "/" + file.name;
            const Answer get = Ask(port, "GET", request, accept);
            const Answer head = Ask(port, "HEAD", request, accept);
            EXPECT_EQ(head.statusLine, get.statusLine);
            EXPECT_EQ(head.head, get.head);
            EXPECT_EQ(head.body, "");
            EXPECT_EQ(get.Field("Content-Encoding").has_value(), gzip);
        }
    }
    // The root is index.html, and a missing path's 404 page takes neither tag nor gzip.
    EXPECT_EQ(Gunzip(Ask(port, "GET", "/", "Accept-Encoding: gzip\r\n").body), files[0].data);
    const Answer missing = Ask(port, "GET", "/none.css", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(missing.statusLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(missing.Field("Content-Encoding"), std::nullopt);
    EXPECT_EQ(missing.Field("ETag"), std::nullopt);
    StopServer(config);
}

TEST(StoredAnswer, WithoutStoredCompressionEveryAnswerIsIdentity) {
    const std::string page = Text(20000, 5);
    const std::vector<std::uint8_t> pack = test::BuildPack({{"index.html", page}});
    ServerConfig config = test::OwnProgramConfig(pack.data(), pack.size());
    config.program.storedCompression = false;
    ASSERT_NE(StartServer(config), nullptr);
    WaitForCheck(config);
    const Answer answer = Ask(test::ServerPort(config.serverContext), "GET", "/index.html",
                              "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.Field("Content-Encoding"), std::nullopt);
    EXPECT_EQ(answer.Field("Vary"), std::nullopt);
    EXPECT_EQ(answer.body, page);
    StopServer(config);
}

TEST(StoredAnswer, OnlyGetAndHeadTakeRangesAnd304sAndEveryIfNoneMatchLineCounts) {
    const std::string style = Text(3000, 10);
    const std::vector<std::uint8_t> pack =
        test::BuildPack({{"style.css", style}, {"empty.txt", ""}});
    ServerConfig config = test::OwnProgramConfig(pack.data(), pack.size());
    ASSERT_NE(StartServer(config), nullptr);
    WaitForCheck(config);
    const int port = test::ServerPort(config.serverContext);
    const std::string tag = EntityTag(Crc(style), style.size());
    const struct {
        const char* method;
        const char* target;
        std::string headers;
        const char* statusLine;
        std::string body;
    } cases[] = {
        {"POST", "/style.css", "If-None-Match: *\r\n", "412 Precondition Failed", ""},
        {"PUT", "/style.css", "If-None-Match: " + tag + "\r\n", "412 Precondition Failed", ""},
        {"DELETE", "/style.css", "If-None-Match: \"x\"\r\n", "200 OK", style},
        {"POST", "/style.css", "Range: bytes=0-3\r\n", "200 OK", style},
        {"OPTIONS", "/style.css", "Range: bytes=-3\r\n", "200 OK", style},
        {"HEAD", "/style.css", "Range: bytes=0-3\r\n", "206 Partial Content", ""},
        // If-None-Match in several lines is one list.
        {"GET", "/style.css", "If-None-Match: \"a\"\r\nIf-None-Match: *\r\n", "304 Not Modified",
         ""},
        {"GET", "/style.css",
         "If-None-Match: \"a\"\r\nIf-None-Match: \"b\", \"c\"\r\nif-none-match: " + tag + "\r\n",
         "304 Not Modified", ""},
        {"GET", "/style.css", "If-None-Match: \"a\"\r\nIf-None-Match: \"b\"\r\n", "200 OK", style},
        {"POST", "/style.css", "If-None-Match: \"a\"\r\nIf-None-Match: *\r\n",
         "412 Precondition Failed", ""},
        // An empty file: a suffix range has no byte to send, the whole (empty) file does.
        {"GET", "/empty.txt", "Range: bytes=-5\r\n", "200 OK", ""},
        {"GET", "/empty.txt", "Range: bytes=0-\r\n", "416 Range Not Satisfiable", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers);
        // A body-less request of any method says so: the server reads no body.
        const Answer answer = Ask(port, c.method, c.target, "Content-Length: 0\r\n" + c.headers);
        EXPECT_EQ(answer.statusLine, std::string("HTTP/1.1 ") + c.statusLine);
        EXPECT_TRUE(answer.body == c.body) << answer.body.size() << " bytes";
        // Every answer but a 304 and a HEAD's gives the length of its body.
        if (std::string(c.statusLine) != "304 Not Modified" && std::string(c.method) != "HEAD") {
            EXPECT_EQ(answer.Field("Content-Length"), std::to_string(c.body.size()));
        }
    }
    StopServer(config);
}

// A gzip member of data in stored (uncompressed) blocks: bytes that the pack's deflate
// shrinks, so the entry has a gzip form of its own.
std::string StoredGzip(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 0, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(StoredAnswer, AnSvgzGoesAsItsOwnGzipBytesAndSaysSo) {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">\n";
    for (int i = 0; i < 200; ++i)
        svg += "<circle cx=\"50\" cy=\"50\" r=\"" + std::to_string(i % 50) + "\"/>\n";
    svg += "</svg>\n";
    const std::string svgz = StoredGzip(svg);
    const std::vector<std::uint8_t> pack = test::BuildPack({{"fern.svgz", svgz}});
    ServerConfig config = test::OwnProgramConfig(pack.data(), pack.size());
    ASSERT_NE(StartServer(config), nullptr);
    WaitForCheck(config);
    // The entry has a gzip form, which its answers must not use.
    const StoredSite::Entry* entry = config.storedSite->Find(u"\\www\\fern.svgz");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->gzipForm);
    const int port = test::ServerPort(config.serverContext);
    const std::string tag = EntityTag(Crc(svgz), svgz.size());
    const std::string revalidate = "If-None-Match: " + tag + "\r\n";
    for (const std::string accept : {"", "Accept-Encoding: gzip\r\n"}) {
        SCOPED_TRACE(accept);
        const Answer whole = Ask(port, "GET", "/fern.svgz", accept);
        EXPECT_EQ(whole.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(whole.Field("Content-Type"), "image/svg+xml");
        EXPECT_EQ(whole.Field("Content-Encoding"), "gzip");
        EXPECT_EQ(whole.Field("Vary"), std::nullopt);
        EXPECT_EQ(whole.Field("ETag"), tag);
        EXPECT_TRUE(whole.body == svgz) << whole.body.size() << " bytes";
        EXPECT_EQ(Gunzip(whole.body), svg);
        const Answer head = Ask(port, "HEAD", "/fern.svgz", accept);
        EXPECT_EQ(head.head, whole.head);
        EXPECT_EQ(head.body, "");
        // A range is of the gzip bytes, the representation's own.
        const Answer part = Ask(port, "GET", "/fern.svgz", accept + "Range: bytes=0-9\r\n");
        EXPECT_EQ(part.statusLine, "HTTP/1.1 206 Partial Content");
        EXPECT_EQ(part.Field("Content-Type"), "image/svg+xml");
        EXPECT_EQ(part.Field("Content-Encoding"), "gzip");
        EXPECT_TRUE(part.body == svgz.substr(0, 10));
        const Answer again = Ask(port, "GET", "/fern.svgz", accept + revalidate);
        EXPECT_EQ(again.statusLine, "HTTP/1.1 304 Not Modified");
        EXPECT_EQ(again.Field("Vary"), std::nullopt);
        EXPECT_EQ(again.body, "");
    }
    StopServer(config);
}

// A pack whose entries are damaged in two ways (the CRC text, a byte of the stream), and
// one whose records declare 2 GiB or more.
std::string DamagedPack(const std::string& good) {
    test::RawPack raw;
    raw.Add(u"\\www\\index.html", good);
    raw.Add(u"\\www\\wrong-crc.html", good);
    raw.records.back().crc[0] = raw.records.back().crc[0] == u'0' ? u'1' : u'0';
    raw.Add(u"\\www\\bent.html", good);
    std::string& stream = raw.records.back().stream;
    stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x10);
    raw.AddParts(u"\\www\\huge.bin", std::string(64u << 20, '\0'), 36);  // 2,304 MiB
    raw.Layout();
    return raw.Bytes();
}

TEST(StoredAnswer, ADamagedEntryIsNeverSentCompressed) {
    const std::string good = Text(30000, 6);
    const std::string bytes = DamagedPack(good);
    const auto* image = reinterpret_cast<const std::uint8_t*>(bytes.data());
    ServerConfig config = test::OwnProgramConfig(image, bytes.size());
    ASSERT_NE(StartServer(config), nullptr);
    const int port = test::ServerPort(config.serverContext);
    const auto expectDamaged = [&](const char* target, const std::string& headers) {
        SCOPED_TRACE(std::string(target) + " " + headers);
        const Answer answer = Ask(port, "GET", target, headers);
        EXPECT_EQ(answer.statusLine, "HTTP/1.1 500 Internal Server Error");
        EXPECT_EQ(answer.Field("Content-Encoding"), std::nullopt);
        EXPECT_EQ(answer.Field("ETag"), std::nullopt);
        EXPECT_EQ(answer.body, "This file of the program is damaged.\n");
    };
    // Before the start check is through (the huge entry's records are never read) and after.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            WaitForCheck(config);
        for (const char* target : {"/wrong-crc.html", "/bent.html", "/huge.bin"}) {
            for (const std::string headers :
                 {"", "Accept-Encoding: gzip\r\n", "Accept-Encoding: gzip\r\nRange: bytes=0-9\r\n"})
                expectDamaged(target, headers);
            // A HEAD: the same head, no body.
            const Answer head = Ask(port, "HEAD", target, "Accept-Encoding: gzip\r\n");
            EXPECT_EQ(head.statusLine, "HTTP/1.1 500 Internal Server Error");
            EXPECT_EQ(head.Field("Content-Length"), "37");
            EXPECT_EQ(head.body, "");
        }
    }
    const Answer fine = Ask(port, "GET", "/index.html", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(fine.Field("Content-Encoding"), "gzip");
    EXPECT_EQ(Gunzip(fine.body), good);
    StopServer(config);
}

// A program of one's own serving the pack of raw's entries (laid out here), started.
struct RawPackServer {
    explicit RawPackServer(test::RawPack& raw)
        : bytes(LaidOut(raw)),
          config(test::OwnProgramConfig(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size())) {
        started = StartServer(config) != nullptr;
        port = started ? test::ServerPort(config.serverContext) : 0;
    }
    ~RawPackServer() { StopServer(config); }
    RawPackServer(const RawPackServer&) = delete;
    RawPackServer& operator=(const RawPackServer&) = delete;

    // From here on the entries are as they are before the start check has read them: a
    // site of the same pack whose check is not started.
    void ForgetTheCheck() {
        config.storedSite->StopCheck();
        config.storedSite = std::make_shared<StoredSite>(config.packData, config.packSize);
    }

    static std::string LaidOut(test::RawPack& raw) {
        raw.Layout();
        return raw.Bytes();
    }

    const std::string bytes;
    ServerConfig config;
    bool started = false;
    int port = 0;
};

// Reads an answer whose head names its length until that length or the server's close.
Answer ReadUntilClose(int port, const std::string& target) {
    test::RawConnection connection(port);
    EXPECT_TRUE(connection.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    return Parse(connection.ReadAll());
}

TEST(StoredAnswer, ALargeEntryIsReadInPiecesAndABadCrcBreaksTheTransfer) {
    // 6 MiB in one record (many pieces), and the same with a wrong CRC text.
    const std::string large = Noise(3u << 20, 7) + Text(3u << 20, 8);
    test::RawPack raw;
    raw.Add(u"\\www\\large.bin", large);
    raw.Add(u"\\www\\bad.bin", large);
    raw.records.back().crc[7] = raw.records.back().crc[7] == u'0' ? u'1' : u'0';
    RawPackServer server(raw);
    ASSERT_TRUE(server.started);
    const int port = server.port;
    server.ForgetTheCheck();

    const Answer whole = ReadUntilClose(port, "/large.bin");
    EXPECT_EQ(whole.statusLine, "HTTP/1.1 200 OK");
    EXPECT_TRUE(whole.body == large) << whole.body.size();
    const Answer slice = Ask(port, "GET", "/large.bin", "Range: bytes=4000000-4999999\r\n");
    EXPECT_EQ(slice.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_TRUE(slice.body == large.substr(4000000, 1000000));

    // The mismatch shows at the end, after the head went out: the connection closes short
    // of the length it gave, so the client sees a broken transfer, never a wrong file.
    const Answer broken = ReadUntilClose(port, "/bad.bin");
    EXPECT_EQ(broken.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(broken.Field("Content-Length"), std::to_string(large.size()));
    EXPECT_LT(broken.body.size(), large.size());
    EXPECT_TRUE(large.compare(0, broken.body.size(), broken.body) == 0);
    // Known damaged from then on.
    EXPECT_EQ(Ask(port, "GET", "/bad.bin", "").statusLine, "HTTP/1.1 500 Internal Server Error");
}

// Before its check, a range that reads an entry whole (bytes=0-, what a media element asks
// first) is sent as it is read and checked on the way, like a whole answer, rather than
// after a check of its own: a bad CRC-32 breaks the transfer at its end. Other ranges, and
// a HEAD, wait for the check and get the answer for a damaged entry.
TEST(StoredAnswer, BeforeItsCheckARangeOfAWholeEntryIsCheckedAsItGoes) {
    const std::string large = Noise(3u << 20, 9) + Text(3u << 20, 10);
    test::RawPack raw;
    raw.Add(u"\\www\\large.bin", large);
    raw.Add(u"\\www\\bad.bin", large);
    raw.Add(u"\\www\\bad2.bin", large);
    raw.Add(u"\\www\\bad3.bin", large);
    for (std::size_t k = 1; k < raw.records.size(); ++k)
        raw.records[k].crc[7] = raw.records[k].crc[7] == u'0' ? u'1' : u'0';
    RawPackServer server(raw);
    ASSERT_TRUE(server.started);
    const int port = server.port;
    server.ForgetTheCheck();
    const std::string size = std::to_string(large.size());

    // The whole entry as one range and as several: a 206 of every byte, then a 200.
    const Answer fromZero = Ask(port, "GET", "/large.bin", "Range: bytes=0-\r\n");
    EXPECT_EQ(fromZero.statusLine, "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(fromZero.Field("Content-Range"),
              "bytes 0-" + std::to_string(large.size() - 1) + "/" + size);
    EXPECT_TRUE(fromZero.body == large) << fromZero.body.size();
    const auto broken = [&](const std::string& target, const std::string& range,
                            const std::string& status) {
        SCOPED_TRACE(target + " " + range);
        test::RawConnection connection(port);
        EXPECT_TRUE(connection.Send(
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + range + "\r\n\r\n"));
        const Answer answer = Parse(connection.ReadAll());
        EXPECT_EQ(answer.statusLine, status);
        EXPECT_EQ(answer.Field("Content-Length"), size);
        EXPECT_LT(answer.body.size(), large.size());
        EXPECT_TRUE(large.compare(0, answer.body.size(), answer.body) == 0);
    };
    broken("/bad.bin", "bytes=0-", "HTTP/1.1 206 Partial Content");
    broken("/bad2.bin", "bytes=0-9,20-29", "HTTP/1.1 200 OK");
    // Known damaged from then on.
    EXPECT_EQ(Ask(port, "GET", "/bad.bin", "Range: bytes=0-\r\n").statusLine,
              "HTTP/1.1 500 Internal Server Error");
    // A part of an unchecked entry is checked first.
    EXPECT_EQ(Ask(port, "GET", "/bad3.bin", "Range: bytes=10-\r\n").statusLine,
              "HTTP/1.1 500 Internal Server Error");
}

#if !defined(_WIN32)
// The processor time the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Two threads that check the same pending entry at once read it once: the one that comes
// second waits for the first one's result (its processor time a small part of the
// reader's) and gets the same state, good or damaged.
TEST(StoredSiteCheck, AnEntryCheckedByTwoThreadsAtOnceIsReadOnce) {
    const std::string large = Text(12u << 20, 11);
    test::RawPack raw;
    raw.Add(u"\\www\\good.bin", large);
    raw.Add(u"\\www\\bad.bin", large);
    raw.records.back().crc[7] = raw.records.back().crc[7] == u'0' ? u'1' : u'0';
    raw.Layout();
    const std::string bytes = raw.Bytes();
    for (const auto& [path, state] : {std::pair{u"\\www\\good.bin", StoredSite::Check::Good},
                                      std::pair{u"\\www\\bad.bin", StoredSite::Check::Damaged}}) {
        SCOPED_TRACE(state == StoredSite::Check::Good ? "good" : "damaged");
        StoredSite site(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::int32_t>(bytes.size()));
        ASSERT_TRUE(site.Load());
        const StoredSite::Entry* entry = site.Find(path);
        ASSERT_NE(entry, nullptr);
        std::atomic<int> ready{0};
        std::chrono::nanoseconds cpu[2];
        StoredSite::Check result[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                std::vector<std::uint8_t> buffer(256 * 1024);
                ++ready;
                while (ready < 2) {
                }
                const auto from = ThreadCpuTime();
                result[i] = site.CheckNow(*entry, buffer.data(), buffer.size());
                cpu[i] = ThreadCpuTime() - from;
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(result[0], state);
        EXPECT_EQ(result[1], state);
        EXPECT_EQ(site.StateOf(*entry), state);
        const auto [less, more] = std::minmax(cpu[0], cpu[1]);
        EXPECT_LT(less * 4, more) << less.count() << " ns and " << more.count() << " ns";
    }
}
#endif

TEST(StoredAnswer, RangesFarIntoALargeRecordEqualTheirSlices) {
    // 20 MiB in one record: the check at the start leaves seek points in it, which the
    // ranges start from; the same ranges on a site without them inflate from the start.
    const std::string large = Text(20u << 20, 9);
    test::RawPack raw;
    raw.Add(u"\\www\\large.txt", large);
    RawPackServer server(raw);
    ASSERT_TRUE(server.started);
    const int port = server.port;
    const std::uint64_t size = large.size();
    const struct {
        std::uint64_t first;
        std::uint64_t last;
    } ranges[] = {
        {0, 9},
        {(8u << 20) - 5, (8u << 20) + 5},
        {8u << 20, size - 1},  // from a point to the end: the record's CRC-32 is checked
        {12345678, 16777300},
        {size - 1000, size - 1},
        {(16u << 20) + 1, (16u << 20) + 1},
    };
    for (int round = 0; round < 2; ++round) {
        if (round == 0)
            WaitForCheck(server.config);
        else
            server.ForgetTheCheck();
        for (const auto& range : ranges) {
            const std::string asked =
                "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last);
            SCOPED_TRACE(asked + (round == 0 ? " with seek points" : " without"));
            const Answer answer = Ask(port, "GET", "/large.txt", "Range: " + asked + "\r\n");
            EXPECT_EQ(answer.statusLine, "HTTP/1.1 206 Partial Content");
            EXPECT_TRUE(answer.body == large.substr(range.first, range.last - range.first + 1))
                << answer.body.size();
        }
    }
}

TEST(StoredAnswer, EveryFileOfTheShippedSiteWithGzipAndTagsByteForByte) {
    namespace fs = std::filesystem;
    const fs::path site = FERNHOLLOW_TEST_SITE_DIR;
    test::SiteFiles files;
    for (const auto& item : fs::recursive_directory_iterator(site)) {
        if (item.is_regular_file())
            files[fs::relative(item.path(), site).generic_string()] = test::ReadFile(item.path());
    }
    ASSERT_GT(files.size(), 50u);
    const std::vector<std::uint8_t> pack = test::BuildPack(files);
    ServerConfig config = test::OwnProgramConfig(pack.data(), pack.size());
    ASSERT_NE(StartServer(config), nullptr);
    WaitForCheck(config);
    const int port = test::ServerPort(config.serverContext);
    std::size_t compressed = 0;
    for (const auto& [name, data] : files) {
        SCOPED_TRACE(name);
        const Answer answer = Ask(port, "GET", "/" + name, "Accept-Encoding: gzip, deflate\r\n");
        ASSERT_EQ(answer.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(answer.Field("Content-Length"), std::to_string(answer.body.size()));
        const std::string tag = EntityTag(Crc(data), data.size());
        if (answer.Field("Content-Encoding") == std::optional<std::string>("gzip")) {
            ++compressed;
            EXPECT_LT(answer.body.size(), data.size());
            EXPECT_TRUE(Gunzip(answer.body) == data);
            EXPECT_EQ(answer.Field("ETag"), GzipEntityTag(Crc(data), data.size()));
        } else {
            EXPECT_TRUE(answer.body == data);
            EXPECT_EQ(answer.Field("ETag"), tag);
        }
        // The revisit: 304 for the tag the client has, no body.
        const Answer again = Ask(port, "GET", "/" + name,
                                 "Accept-Encoding: gzip, deflate\r\nIf-None-Match: " +
                                     answer.Field("ETag").value_or("") + "\r\n");
        EXPECT_EQ(again.statusLine, "HTTP/1.1 304 Not Modified");
        EXPECT_EQ(again.body, "");
        // Without gzip: the file itself.
        EXPECT_TRUE(Ask(port, "GET", "/" + name, "").body == data);
    }
    // Text files shrink: most of the site goes compressed.
    EXPECT_GT(compressed, files.size() / 3);
    StopServer(config);
}

}  // namespace
}  // namespace fernhollow
