// Ending the process: exit code 0 on every path, the program's hook run exactly once even
// when several threads end the process together, buffered output not lost.
#include "platform/shutdown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace fernhollow {
namespace {

std::atomic<int> gHookRuns{0};

void CountingHook() {
    int run = ++gHookRuns;
    std::fprintf(stderr, "hook run %d\n", run);
}

class EndProcessDeathTest : public testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(EndProcessDeathTest, WithoutAHookExitsWithCodeZero) {
    EXPECT_EXIT(
        {
            SetShutdownHook(nullptr);
            EndProcess();
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(EndProcessDeathTest, RunsTheHookOnceThenExitsWithCodeZero) {
    EXPECT_EXIT(
        {
            SetShutdownHook(CountingHook);
            EndProcess();
        },
        testing::ExitedWithCode(0), "^hook run 1\n$");
}

TEST_F(EndProcessDeathTest, ManyThreadsEndingTogetherRunTheHookOnce) {
    EXPECT_EXIT(
        {
            SetShutdownHook(CountingHook);
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                threads.emplace_back([&go] {
                    while (!go.load()) std::this_thread::yield();
                    EndProcess();
                });
            }
            go = true;
            EndProcess();
        },
        testing::ExitedWithCode(0), "^hook run 1\n$");
}

TEST_F(EndProcessDeathTest, FlushesBufferedOutput) {
    static char buffer[BUFSIZ];
    EXPECT_EXIT(
        {
            // Fully buffered: without a flush this text would be lost by _exit.
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            std::fputs("still buffered", stderr);
            EndProcess();
        },
        testing::ExitedWithCode(0), "^still buffered$");
}

}  // namespace
}  // namespace fernhollow
