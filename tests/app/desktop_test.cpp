// What the host remembers between runs: the port of its own and the window's placement,
// in a config folder of the test's own, with real sockets holding ports.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/call_pool.h"
#include "app/own_port.h"
#include "app/window_placement.h"
#include "fernhollow/bridge.h"
#include "platform/tcp_port.h"
#include "tests/support/temp_dir.h"

namespace fernhollow {
namespace {

// Listens on 127.0.0.1:port for as long as it lives.
class HeldPort {
  public:
    // A failed bind or listen does not throw, it only leaves held_ false, so a test asserts held()
    // before it counts on the port being taken.
    explicit HeldPort(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        held_ = bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                listen(socket_, 1) == 0;
    }
    ~HeldPort() { close(socket_); }
    // A copy would close the same descriptor a second time, perhaps after its number has been
    // given to another socket.
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool held() const { return held_; }

  private:
    int socket_;
    bool held_ = false;
};

TEST(OwnPort, DerivedFromTheNameRememberedAndMovedOnWhenTaken) {
    const int derived = PortDerivedFromName("notes");
    EXPECT_EQ(derived, PortDerivedFromName("notes"));
    EXPECT_NE(derived, PortDerivedFromName("notes2"));
    EXPECT_GE(derived, kFirstOwnPort);
    // The range is half open: kFirstOwnPort itself may come out, kFirstOwnPort + kOwnPortCount may
    // not.
    EXPECT_LT(derived, kFirstOwnPort + kOwnPortCount);

    test::TempDir dir("fh-port-");
    const std::string folder = dir.path().string() + "/";
    const int first = ChooseOwnPort(folder, "notes");
    ASSERT_NE(first, 0);
    EXPECT_TRUE(TcpPortFree("127.0.0.1", first));
    RememberOwnPort(folder, first);
    EXPECT_EQ(ChooseOwnPort(folder, "notes"), first);  // the next start: the same port

    // Taken by another program: the next free one, and that is what is remembered next.
    HeldPort other(first);
    // Without the port truly held, the checks below would say nothing about moving on.
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(TcpPortFree("127.0.0.1", first));
    const int moved = ChooseOwnPort(folder, "notes");
    EXPECT_NE(moved, 0);
    EXPECT_NE(moved, first);
    // The first port is still held here, as other lives to the end of the test.
    EXPECT_TRUE(TcpPortFree("127.0.0.1", moved));

    // A remembered value out of the range is not taken.
    std::ofstream(folder + "port") << "80\n";
    EXPECT_NE(ChooseOwnPort(folder, "notes"), 80);
}

TEST(WindowPlacement, RoundTripAndImplausibleValues) {
    test::TempDir dir("fh-window-");
    const std::string folder = dir.path().string() + "/";
    EXPECT_FALSE(RememberedPlacement(folder).has_value());
    HostWindowPlacement stored;
    // A negative x is a valid placement: a window may hang over the left edge of the screen.
    stored.x = -40;
    stored.y = 30;
    stored.width = 900;
    stored.height = 700;
    stored.maximized = true;
    RememberPlacement(folder, stored);
    const std::optional<HostWindowPlacement> placement = RememberedPlacement(folder);
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(placement->x, -40);
    EXPECT_EQ(placement->y, 30);
    EXPECT_EQ(placement->width, 900);
    EXPECT_EQ(placement->height, 700);
    EXPECT_TRUE(placement->maximized);
    // Each text spoils one thing in turn: a width of 10, a missing fifth value, letters for
    // numbers, a height of 99999, an x of 99999, a flag of 2.
    for (const char* text : {"0 0 10 700 0", "0 0 900 700", "a b c d 0", "0 0 900 99999 0",
                             "99999 0 900 700 0", "0 0 900 700 2"}) {
        SCOPED_TRACE(text);
        // The temporary stream truncates the file and closes it at the end of the statement, so
        // the next line reads just this text.
        std::ofstream(folder + "window") << text;
        EXPECT_FALSE(RememberedPlacement(folder).has_value());
    }
    EXPECT_FALSE(RememberedPlacement("").has_value());
}

// The page's calls as the window hands them over: side by side, each with its own answer.
TEST(CallPool, ConcurrentCallsGetTheirOwnAnswers) {
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    Bind("square", [&](const nlohmann::json& args) {
        const int now = ++running;
        // Raises the maximum without a lock. A failed exchange reloads seen: with now 3 and seen
        // 2, if another call has stored 4 meanwhile, seen becomes 4 and the loop ends without
        // lowering it.
        for (int seen = mostAtOnce.load();
             now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
        }
        // Keeps each call inside the function long enough for others to enter; instant calls might
        // never overlap and mostAtOnce could stay at 1.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        return args.at(0).get<int>() * args.at(0).get<int>();
    });
    std::mutex mutex;
    std::condition_variable changed;
    // Keyed by the number that was sent; the two bad calls use -1 and -2, which no square call
    // has. The mutex guards it while replies come in.
    std::map<int, std::string> replies;
    {
        // Declared after the mutex, the condition and the map, so the pool is destroyed before the
        // things its callbacks refer to.
        CallPool pool(4);
        for (int i = 0; i < 100; ++i) {
            // The callback copies i, since the loop changes it before the reply arrives; the rest
            // is captured by reference.
            pool.Call(R"({"name":"square","args":[)" + std::to_string(i) + "]}",
                      [&, i](const std::string& reply) {
                          std::lock_guard lock(mutex);
                          replies[i] = reply;
                          changed.notify_all();
                      });
        }
        pool.Call(R"({"name":"missing","args":[]})", [&](const std::string& reply) {
            std::lock_guard lock(mutex);
            replies[-1] = reply;
            changed.notify_all();
        });
        pool.Call("[1, 2]", [&](const std::string& reply) {
            std::lock_guard lock(mutex);
            replies[-2] = reply;
            changed.notify_all();
        });
        // Declared after the pool, so a failed assertion releases the mutex before the pool is
        // destroyed, and a late callback can still take it.
        std::unique_lock lock(mutex);
        // 100 squares and the 2 bad calls make 102 replies.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return replies.size() == 102; }));
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(replies[i], R"({"ok":true,"value":)" + std::to_string(i * i) + "}") << i;
    EXPECT_EQ(replies[-1], R"({"error":"no such function: missing","ok":false})");
    EXPECT_EQ(replies[-2], R"({"error":"not a call","ok":false})");
    // Asks just for some overlap, not for a full pool, because the scheduler decides how many
    // calls meet.
    EXPECT_GT(mostAtOnce.load(), 1) << "the calls ran one after another";
}

}  // namespace
}  // namespace fernhollow
