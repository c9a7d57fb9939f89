// Modal message boxes: one small interface with interchangeable backends.
//
// The pack library, the server and the host only call ShowMessageBox(). What a box
// looks like depends on the backend installed: a GTK dialog in the desktop program,
// standard error for tools and headless runs, a scripted backend in tests.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace fernhollow {

enum class MessageBoxButtons { Ok, YesNo };
enum class MessageBoxAnswer { Ok, Yes, No };

class MessageBoxBackend {
  public:
    virtual ~MessageBoxBackend() = default;
    // Shows one box and blocks the calling thread until it is answered. May be called
    // from any thread; a backend that needs a particular thread marshals the call itself.
    virtual MessageBoxAnswer Show(const std::u16string& title, const std::u16string& text,
                                  MessageBoxButtons buttons) = 0;
};

// Installs the backend used by ShowMessageBox (not owned; it must outlive its use).
// nullptr restores the standard-error backend.
void SetMessageBoxBackend(MessageBoxBackend* backend);

// Shows a box through the installed backend. Ok boxes always answer Ok.
MessageBoxAnswer ShowMessageBox(const std::u16string& title, const std::u16string& text,
                                MessageBoxButtons buttons);

// Writes the title and the text, separated by a blank, to standard error. A Yes/No box reads y or n
// from standard input when it is a terminal; otherwise nobody can answer and the box answers Yes.
class StderrMessageBox : public MessageBoxBackend {
  public:
    MessageBoxAnswer Show(const std::u16string& title, const std::u16string& text,
                          MessageBoxButtons buttons) override;
};

// Records every box and answers Yes/No boxes from a queue (Yes once the queue is empty).
// Thread-safe, so background runs can report through it.
class ScriptedMessageBox : public MessageBoxBackend {
  public:
    struct Shown {
        std::u16string title;
        std::u16string text;
        MessageBoxButtons buttons;
    };

    void QueueAnswer(MessageBoxAnswer answer);
    std::vector<Shown> Boxes() const;
    MessageBoxAnswer Show(const std::u16string& title, const std::u16string& text,
                          MessageBoxButtons buttons) override;

  private:
    mutable std::mutex mutex_;
    std::deque<MessageBoxAnswer> answers_;
    std::vector<Shown> shown_;
};

}  // namespace fernhollow
