// fernpack's side of the terminal: the library's messages on standard error, the
// progress bar, and the memory of whether anything went wrong (the exit status).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "platform/message_box.h"

namespace fernhollow::tools {

// Prints every box the library shows as "fernpack: " + its text on standard error and
// answers it at once (Yes for a continuable error, so the work goes on and nothing
// prompts). Remembers that something was reported: the run then ends with status 1.
class Console : public MessageBoxBackend {
  public:
    Console();

    MessageBoxAnswer Show(const std::u16string& title, const std::u16string& text,
                          MessageBoxButtons buttons) override;

    // The tool's own messages, in the same form; they count as reported.
    void Error(const std::string& text);

    bool Reported() const { return reported_.load(); }

    // Whether a progress bar is drawn at all.
    bool Terminal() const { return terminal_; }

    // Draws the bar for percent (0 to 100) and a position text. Does nothing unless
    // standard error is a terminal; redraws only when the shown value changes.
    void Progress(float percent, const std::u16string& positionText);

    // Removes the bar once an operation has returned.
    void EndProgress();

  private:
    void ClearBarLocked();

    std::mutex mutex_;
    std::atomic<bool> reported_{false};
    bool terminal_;
    bool barShown_ = false;
    int lastPermille_ = -1;
};

// Text for the terminal: UTF-8, with control characters shown as '?' so that a hostile
// path cannot break a line or steer the terminal.
std::string Printable(std::u16string_view text);

}  // namespace fernhollow::tools
