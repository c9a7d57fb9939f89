// The GTK window layer's message boxes on a real X server: exact titles and buttons, a box
// asked for by another thread shown by the main thread while only the asker waits, and no
// deadlock while the main thread waits for a helper that waits for such a box (as it does
// while stopping the server).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host_window.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "tests/e2e/e2e_support.h"

namespace fernhollow::e2e {
namespace {

XServer* gX = nullptr;

class GtkLayerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        gX = new XServer;
        ASSERT_TRUE(gX->ok());
        setenv("DISPLAY", gX->display().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        ASSERT_TRUE(InitWindowSystem());
        ASSERT_NE(WindowSystemMessageBox(), nullptr);
        SetMessageBoxBackend(WindowSystemMessageBox());
    }
    void TearDown() override {
        ReleaseWindowSystem();
        delete gX;
    }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GtkLayerEnvironment);

// Waits (off the main thread) for the box titled title and answers it: "close" sends the
// close request, anything else is typed as keys into it.
std::thread AnswerBox(const std::string& title, const std::string& how, std::atomic<bool>& found) {
    return std::thread([title, how, &found] {
        const std::string box = FindWindow(*gX, title);
        if (box.empty())
            return;
        found = true;
        if (how == "close") {
            SendWindowMessage(*gX, "close", box);
        } else {
            RunCommand(gX->env() + "xdotool windowfocus --sync " + box + " key --clearmodifiers " +
                       how);
        }
    });
}

// Keeps the main thread in its event wait until done.
void PumpUntil(const std::atomic<bool>& done) {
    const bool ended = WaitUntil(
        [&] {
            WindowEvent event;
            WaitWindowEvent(30, &event);
            return done.load();
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(ended);
}

TEST(GtkMessageBox, AWorkerThreadsBoxIsShownWhileTheMainThreadWaitsForEvents) {
    struct Case {
        const char16_t* title;
        MessageBoxButtons buttons;
        const char* how;
        MessageBoxAnswer expected;
    };
    const Case cases[] = {
        {u"Quoddle Fatal Error :", MessageBoxButtons::Ok, "close", MessageBoxAnswer::Ok},
        {u"Quoddle Error Continue: ", MessageBoxButtons::YesNo, "alt+y", MessageBoxAnswer::Yes},
        {u"Quoddle Error Continue: ", MessageBoxButtons::YesNo, "alt+n", MessageBoxAnswer::No},
        // Closed without an answer: as on the desktop, that is No.
        {u"Quoddle Error Continue: ", MessageBoxButtons::YesNo, "close", MessageBoxAnswer::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        std::atomic<bool> found{false};
        std::atomic<bool> answered{false};
        MessageBoxAnswer answer = MessageBoxAnswer::Ok;
        std::thread worker([&] {
            answer = ShowMessageBox(c.title, u"Failed to read \\www\\x", c.buttons);
            answered = true;
        });
        std::thread answerer = AnswerBox(Utf16ToUtf8(c.title), c.how, found);
        PumpUntil(answered);
        worker.join();
        answerer.join();
        EXPECT_TRUE(found);
        EXPECT_EQ(answer, c.expected);
    }
}

TEST(GtkMessageBox, OnlyTheMainThreadShowsABoxEvenWhenItIsNotPumping) {
    // While the main thread is busy elsewhere (not in the main loop), a worker's box must
    // wait for it: GTK may not be driven from the worker, even if it could take the loop.
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        ShowMessageBox(u"Quoddle Fatal Error :", u"Out of memory", MessageBoxButtons::Ok);
        answered = true;
    });
    const std::string early = FindWindow(*gX, "Quoddle Fatal Error :", std::chrono::seconds(2));
    EXPECT_TRUE(early.empty()) << "the box came up without the main thread";
    EXPECT_FALSE(answered);
    std::atomic<bool> found{false};
    std::thread answerer = AnswerBox("Quoddle Fatal Error :", "close", found);
    PumpUntil(answered);
    worker.join();
    answerer.join();
    EXPECT_TRUE(found);
}

TEST(GtkMessageBox, NoDeadlockWhileTheMainThreadWaitsForAHelperThatWaitsForABox) {
    // The shape of stopping the server: the main thread waits for mg_stop (the helper),
    // which waits for a worker, which waits for its box.
    struct Work {
        MessageBoxAnswer answer = MessageBoxAnswer::Yes;
    } work;
    std::atomic<bool> found{false};
    std::thread answerer = AnswerBox("Quoddle", "close", found);
    RunOffMainThread(
        [](void* argument) {
            auto* w = static_cast<Work*>(argument);
            std::thread worker([w] {
                w->answer =
                    ShowMessageBox(u"Quoddle", u"Failed to Catch Archive", MessageBoxButtons::Ok);
            });
            worker.join();
        },
        &work);
    answerer.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(work.answer, MessageBoxAnswer::Ok);
}

TEST(GtkMessageBox, TheMainThreadsOwnBoxIsModalAndReturnsItsAnswer) {
    std::atomic<bool> found{false};
    std::thread answerer = AnswerBox("fernhollow", "close", found);
    EXPECT_EQ(ShowMessageBox(u"fernhollow", u"Cant start Server", MessageBoxButtons::Ok),
              MessageBoxAnswer::Ok);
    answerer.join();
    EXPECT_TRUE(found);
}

// ---- the window ----------------------------------------------------------------------

std::vector<std::pair<int, int>> gSizes;
HostWindow* gRecordedWindow = nullptr;

// The handler runs inside the size change: the new client size is already there.
std::int32_t RecordSize() {
    std::int32_t width = 0;
    std::int32_t height = 0;
    GetClientSize(gRecordedWindow, &width, &height);
    gSizes.emplace_back(width, height);
    return 0;
}

// Pumps until condition holds (main thread), bounded.
bool PumpFor(const std::function<bool()>& condition, WindowEvent* last = nullptr) {
    return WaitUntil(
        [&] {
            WindowEvent event;
            if (WaitWindowEvent(30, &event) && last != nullptr)
                *last = event;
            return condition();
        },
        std::chrono::seconds(30));
}

TEST(GtkWindow, SizeChangesReachTheHandlerAndACloseRequestIsAnEventThatKeepsTheWindow) {
    HostWindow* window =
        OpenHostWindow(u"layer window", 0, 0, 640, 360, WindowFrame{true, true, false});
    ASSERT_NE(window, nullptr);
    gRecordedWindow = window;
    BindSizeChanged(RecordSize);
    std::string id;
    std::atomic<bool> searched{false};
    std::thread finder([&] {
        id = FindWindow(*gX, "layer window");
        searched = true;
    });
    PumpFor([&] { return searched.load(); });
    finder.join();
    ASSERT_FALSE(id.empty());

    // A timeout with nothing pending reports no event.
    WindowEvent event;
    EXPECT_FALSE(WaitWindowEvent(30, &event));

    std::thread resizer([&] { RunCommand(gX->env() + "xdotool windowsize " + id + " 900 500"); });
    EXPECT_TRUE(PumpFor([] {
        return !gSizes.empty() && gSizes.back() == std::make_pair(900, 500);
    })) << (gSizes.empty() ? 0 : gSizes.back().first);
    resizer.join();

    // The close request comes out of the wait as an event; the window is not destroyed.
    ASSERT_TRUE(SendWindowMessage(*gX, "close", id));
    WindowEvent closed;
    ASSERT_TRUE(PumpFor([&] { return closed.window == window; }, &closed));
    EXPECT_EQ(closed.type, WindowEventType::CloseRequest);
    PumpFor([] { return true; });
    EXPECT_EQ(WindowGeometry(*gX, id).width, 900) << "the window is still there";
    BindSizeChanged(nullptr);
}

// The tests' X server keeps a connection that is being made when the last other client
// leaves: programs start while xdotool and xprop come and go. (A server that resets then
// dropped about one such connection in 15, more under load.)
TEST(TestXServer, AConnectionMadeAsTheLastClientLeavesIsKept) {
    XServer x;
    ASSERT_TRUE(x.ok());
    const CommandResult r = RunCommand(
        "export " + x.env() +
        "; (while :; do xprop -root _NET_SUPPORTED >/dev/null 2>&1; done) & churn=$!;"
        " failed=0; for i in $(seq 200); do xdpyinfo >/dev/null 2>&1 || failed=$((failed + 1));"
        " done; kill $churn; wait $churn 2>/dev/null; echo $failed");
    EXPECT_EQ(r.out, "0\n") << "connections of 200 that failed";
}

}  // namespace
}  // namespace fernhollow::e2e
