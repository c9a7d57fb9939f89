// The GTK window layer's message boxes on a real X server: exact titles and buttons, a box
// asked for by another thread shown by the main thread while only the asker waits, and no
// deadlock while the main thread waits for a helper that waits for such a box (as it does
// while stopping the server).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "platform/gtk/host_window.h"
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

}  // namespace
}  // namespace fernhollow::e2e
