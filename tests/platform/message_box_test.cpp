// Message boxes: the scripted backend that the other tests rely on, the answer rules of
// ShowMessageBox, and restoring the standard-error backend. The standard-error backend
// with and without a terminal: message_box_terminal_test.cpp.
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace fernhollow {
namespace {

using Answer = MessageBoxAnswer;
using Buttons = MessageBoxButtons;

// Installs a backend for one test and restores the default afterwards.
class BackendScope {
  public:
    // Declare the backend before the scope. Locals are destroyed in reverse order, so the backend
    // is then uninstalled before it goes away.
    explicit BackendScope(MessageBoxBackend* backend) { SetMessageBoxBackend(backend); }
    // Goes back to the standard-error backend, not to the one installed before, so nested scopes
    // would not restore the outer backend.
    ~BackendScope() { SetMessageBoxBackend(nullptr); }
};

// The Ok box in second place must leave the queue alone: No goes to T1, Yes to T3 and No to T4. T5
// finds the queue empty and falls back to Yes.
TEST(ScriptedMessageBox, RecordsBoxesAndAnswersFromTheQueueThenYes) {
    ScriptedMessageBox script;
    BackendScope scope(&script);
    script.QueueAnswer(Answer::No);
    script.QueueAnswer(Answer::Yes);
    script.QueueAnswer(Answer::No);

    EXPECT_EQ(ShowMessageBox(u"T1", u"first", Buttons::YesNo), Answer::No);
    EXPECT_EQ(ShowMessageBox(u"T2", u"an OK box takes no answer", Buttons::Ok), Answer::Ok);
    EXPECT_EQ(ShowMessageBox(u"T3", u"second", Buttons::YesNo), Answer::Yes);
    EXPECT_EQ(ShowMessageBox(u"T4", u"third", Buttons::YesNo), Answer::No);
    EXPECT_EQ(ShowMessageBox(u"T5", u"queue empty", Buttons::YesNo), Answer::Yes);

    std::vector<ScriptedMessageBox::Shown> boxes = script.Boxes();
    // Ok boxes are recorded too, in the order shown, so index 1 is T2 and index 4 is T5. The size
    // is asserted first because the indexing below is unchecked.
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[1].title, u"T2");
    EXPECT_EQ(boxes[1].text, u"an OK box takes no answer");
    EXPECT_EQ(boxes[1].buttons, Buttons::Ok);
    EXPECT_EQ(boxes[4].title, u"T5");
    EXPECT_EQ(boxes[4].buttons, Buttons::YesNo);
}

// A backend that gives answers a caller should never see for the buttons shown.
class ContraryBackend : public MessageBoxBackend {
  public:
    Answer Show(const std::u16string&, const std::u16string&, Buttons buttons) override {
        // Picks an answer that has no button in the box: No for an Ok box, Ok for a YesNo box.
        return buttons == Buttons::Ok ? Answer::No : Answer::Ok;
    }
};

// ShowMessageBox has to correct both answers: No from an Ok box becomes Ok, and Ok from a YesNo
// box becomes Yes.
TEST(ShowMessageBox, AnswersMatchTheButtonsWhateverTheBackendSays) {
    ContraryBackend contrary;
    BackendScope scope(&contrary);
    EXPECT_EQ(ShowMessageBox(u"t", u"x", Buttons::Ok), Answer::Ok);
    EXPECT_EQ(ShowMessageBox(u"t", u"x", Buttons::YesNo), Answer::Yes) << "only No ends a run";
}

TEST(ScriptedMessageBox, ConcurrentBoxesEachTakeOneAnswer) {
    ScriptedMessageBox script;
    BackendScope scope(&script);
    // 8 threads with 25 boxes make 200 boxes. 120 of them take a queued No, which leaves 80 for
    // the Yes given by an empty queue.
    constexpr int kThreads = 8, kBoxesEach = 25, kNoAnswers = 120;
    for (int i = 0; i < kNoAnswers; ++i) script.QueueAnswer(Answer::No);

    std::atomic<int> no{0}, yes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Capturing by reference is valid because the threads are joined before the counters go
        // out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < kBoxesEach; ++i) {
                Answer a = ShowMessageBox(u"t", u"x", Buttons::YesNo);
                (a == Answer::No ? no : yes)++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // Which thread gets a No is left open; the totals are not. An answer taken twice or lost would
    // shift the 120 to 80 split.
    EXPECT_EQ(no.load(), kNoAnswers);
    EXPECT_EQ(yes.load(), kThreads * kBoxesEach - kNoAnswers);
    EXPECT_EQ(script.Boxes().size(), static_cast<size_t>(kThreads * kBoxesEach));
}

TEST(SetMessageBoxBackend, NullRestoresStandardError) {
    ScriptedMessageBox script;
    SetMessageBoxBackend(&script);
    // No BackendScope here, since this call is the behaviour under test. It also leaves the
    // default backend in place for the next test.
    SetMessageBoxBackend(nullptr);
    testing::internal::CaptureStderr();
    ShowMessageBox(u"Restored", u"to stderr", Buttons::Ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_NE(err.find("to stderr"), std::string::npos) << err;
}

}  // namespace
}  // namespace fernhollow
