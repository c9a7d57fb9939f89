// The standard-error message box with and without a terminal on standard input (a pty).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/message_box.h"

namespace fernhollow {
namespace {

using Answer = MessageBoxAnswer;
using Buttons = MessageBoxButtons;

// Restarts the search one character after each hit, so overlapping matches count as well: "aa" is
// found twice in "aaa". An empty `what` would match at every position and give size + 1.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Replaces standard input for the lifetime of the object.
class StdinScope {
  public:
    // The old input must be duplicated first, because dup2 closes descriptor 0 before reusing it.
    // dup2 also gives descriptor 0 its own reference, so the caller stays the owner of fd and may
    // close it while the scope is alive.
    explicit StdinScope(int fd) : saved_(dup(STDIN_FILENO)) {
        std::fflush(stdin);
        dup2(fd, STDIN_FILENO);
    }
    // Reading to the end of input leaves sticky end-of-file flags on both stdin and std::cin.
    // Without clearing them, later reads in the same process would fail even though the old
    // descriptor is back.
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
    // One capture spans both boxes, so err holds the text of the YesNo box followed by that of the
    // Ok box.
    testing::internal::CaptureStderr();
    Answer yesNo = box.Show(u"Quoddle Error Continue: ", u"Compress Error C:\\x", Buttons::YesNo);
    Answer ok = box.Show(u"Stra\u00dfe", u"\u00e9t\u00e9", Buttons::Ok);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(yesNo, Answer::Yes);
    EXPECT_EQ(ok, Answer::Ok);
    EXPECT_NE(err.find("Quoddle Error Continue: "), std::string::npos) << err;
    EXPECT_NE(err.find("Compress Error C:\\x\n"), std::string::npos) << err;
    // The literal is split because a hex escape takes as many hex digits as follow: "\x9fe" would
    // be read as one escape.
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
        // Number of times the box is shown: "maybe" and the empty line are both refused, so "no"
        // is reached on the third prompt.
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
            // The answer is typed before the box is shown: the terminal holds it until Show reads,
            // whereas writing it afterwards would leave this single thread waiting for input. The
            // newline matters, since a terminal in its default mode hands over whole lines.
            ASSERT_EQ(write(master, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
            testing::internal::CaptureStderr();
            Answer answer = box.Show(u"Title", u"Question", Buttons::YesNo);
            std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(Count(err, "[y/n]"), c.prompts) << err;
            // The question is repeated with each prompt, not just the "[y/n]" part.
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
    // The text is dropped, but the call is needed to end the capture; googletest allows one
    // standard-error capture at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, Answer::Yes);
    close(slave);
}

}  // namespace
}  // namespace fernhollow
