// An entry of 2 GiB or more in the linked pack gets the answer of a damaged entry, never a
// shorter body with 200: its records declare more than the 32-bit size a handle can hold.
#include <gtest/gtest.h>

#include "server/server.h"
#include "tests/server/test_support.h"
#include "tests/support/raw_pack.h"

namespace fernhollow {
namespace {

TEST(LargeEntryTest, AnEntryOf2GiBOrMoreIsAnsweredAsADamagedOne) {
    test::RawPack raw;
    raw.Add(u"\\www\\index.html", "<p>home</p>");
    raw.Add(u"\\www\\damaged.txt", "damaged");
    raw.records.back().crc[0] = raw.records.back().crc[0] == u'0' ? u'1' : u'0';
    raw.AddParts(u"\\www\\huge.bin", std::string(64u << 20, '\0'), 36);  // 2,304 MiB
    raw.Layout();
    const std::string bytes = raw.Bytes();

    ServerConfig config = test::LoopbackConfig();
    config.packData = reinterpret_cast<const std::uint8_t*>(bytes.data());
    config.packSize = static_cast<std::int32_t>(bytes.size());
    ASSERT_NE(StartServer(config), nullptr);
    test::StatusLog statuses;
    statuses.Install(config);
    const int port = test::ServerPort(config.serverContext);
    auto get = [&](const std::string& target) {
        return test::HttpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    };
    EXPECT_EQ(get("/index.html"), test::ExpectedResponse("<p>home</p>", "text/html"));
    EXPECT_EQ(statuses.Next(), 200);
    const std::string damaged = get("/damaged.txt");
    const int damagedStatus = statuses.Next();
    EXPECT_NE(damagedStatus, 200);
    EXPECT_EQ(get("/huge.bin"), damaged);
    EXPECT_EQ(statuses.Next(), damagedStatus);
    StopServer(config);
}

}  // namespace
}  // namespace fernhollow
