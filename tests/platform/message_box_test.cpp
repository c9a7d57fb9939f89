// Message boxes: the scripted backend that the other tests rely on, the answer rules of
// ShowMessageBox, and the standard-error backend with and without a terminal.
#include "platform/message_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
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
    explicit BackendScope(MessageBoxBackend* backend) { SetMessageBoxBackend(backend); }
    ~BackendScope() { SetMessageBoxBackend(nullptr); }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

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
        return buttons == Buttons::Ok ? Answer::No : Answer::Ok;
    }
};

TEST(ShowMessageBox, AnswersMatchTheButtonsWhateverTheBackendSays) {
    ContraryBackend contrary;
    BackendScope scope(&contrary);
    EXPECT_EQ(ShowMessageBox(u"t", u"x", Buttons::Ok), Answer::Ok);
    EXPECT_EQ(ShowMessageBox(u"t", u"x", Buttons::YesNo), Answer::Yes) << "only No ends a run";
}

TEST(ScriptedMessageBox, ConcurrentBoxesEachTakeOneAnswer) {
    ScriptedMessageBox script;
    BackendScope scope(&script);
    constexpr int kThreads = 8, kBoxesEach = 25, kNoAnswers = 120;
    for (int i = 0; i < kNoAnswers; ++i) script.QueueAnswer(Answer::No);

    std::atomic<int> no{0}, yes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kBoxesEach; ++i) {
                Answer a = ShowMessageBox(u"t", u"x", Buttons::YesNo);
                (a == Answer::No ? no : yes)++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(no.load(), kNoAnswers);
    EXPECT_EQ(yes.load(), kThreads * kBoxesEach - kNoAnswers);
    EXPECT_EQ(script.Boxes().size(), static_cast<size_t>(kThreads * kBoxesEach));
}

// Replaces standard input for the lifetime of the object.
class StdinScope {
  public:
    explicit StdinScope(int fd) : saved_(dup(STDIN_FILENO)) {
        std::fflush(stdin);
        dup2(fd, STDIN_FILENO);
    }
    ~StdinScope() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        clearerr(stdin);
        std::cin.clear();
    }

  private:
    int saved_;
};

TEST(StderrMessageBox, WithoutATerminalWritesTheBoxAndAnswersYes) {
    int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    StdinScope input(devNull);
    close(devNull);

    StderrMessageBox box;
    testing::internal::CaptureStderr();
    Answer yesNo = box.Show(u"Quoddle Error Continue: ", u"Compress Error C:\\x", Buttons::YesNo);
    Answer ok = box.Show(u"Stra\u00dfe", u"\u00e9t\u00e9", Buttons::Ok);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(yesNo, Answer::Yes);
    EXPECT_EQ(ok, Answer::Ok);
    EXPECT_NE(err.find("Quoddle Error Continue: "), std::string::npos) << err;
    EXPECT_NE(err.find("Compress Error C:\\x\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Stra\xc3\x9f"
                       "e"),
              std::string::npos)
        << "UTF-8 on the terminal: " << err;
    EXPECT_EQ(Count(err, "[y/n]"), 0u) << "nobody can answer, so nothing is asked: " << err;
}

TEST(StderrMessageBox, OnATerminalPromptsUntilYOrN) {
    struct Case {
        const char* typed;
        Answer answer;
        size_t prompts;
    } cases[] = {
        {"y\n", Answer::Yes, 1}, {"n\n", Answer::No, 1},           {"yes\n", Answer::Yes, 1},
        {"N\n", Answer::No, 1},  {"maybe\n\nno\n", Answer::No, 3},
    };
    StderrMessageBox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        {
            StdinScope input(slave);
            std::string typed = c.typed;
            ASSERT_EQ(write(master, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
            testing::internal::CaptureStderr();
            Answer answer = box.Show(u"Title", u"Question", Buttons::YesNo);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(Count(err, "[y/n]"), c.prompts) << err;
            EXPECT_EQ(Count(err, "Question"), c.prompts) << err;
        }
        close(slave);
        close(master);
    }
}

TEST(StderrMessageBox, EndOfInputOnATerminalAnswersYes) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    StdinScope input(slave);
    close(master);  // the terminal goes away: reading gives end of input
    testing::internal::CaptureStderr();
    Answer answer = StderrMessageBox().Show(u"Title", u"Question", Buttons::YesNo);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, Answer::Yes);
    close(slave);
}

TEST(SetMessageBoxBackend, NullRestoresStandardError) {
    ScriptedMessageBox script;
    SetMessageBoxBackend(&script);
    SetMessageBoxBackend(nullptr);
    testing::internal::CaptureStderr();
    ShowMessageBox(u"Restored", u"to stderr", Buttons::Ok);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(script.Boxes().empty());
    EXPECT_NE(err.find("to stderr"), std::string::npos) << err;
}

}  // namespace
}  // namespace fernhollow
