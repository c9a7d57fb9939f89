/*
 * Routes message boxes to one process-wide backend, held in an atomic pointer so that it can be
 * swapped while other threads ask. ShowMessageBox narrows the backend's answer to one that fits
 * the buttons. The standard-error backend prompts on a terminal; the scripted one records each box
 * and replays queued answers in order.
 */
#include "platform/message_box.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/terminal.h"
#include "platform/text.h"

namespace fernhollow {

namespace {

StderrMessageBox gStderrBackend;
std::atomic<MessageBoxBackend*> gBackend{&gStderrBackend};

}  // namespace

// Null restores the standard-error backend. The pointer is borrowed, so a backend must outlive any
// Show still running on another thread.
void SetMessageBoxBackend(MessageBoxBackend* backend) {
    gBackend.store(backend ? backend : &gStderrBackend);
}

MessageBoxAnswer ShowMessageBox(const std::u16string& title, const std::u16string& text,
                                MessageBoxButtons buttons) {
    MessageBoxAnswer answer = gBackend.load()->Show(title, text, buttons);
    if (buttons == MessageBoxButtons::Ok)
        return MessageBoxAnswer::Ok;
    // Anything but No counts as Yes, even an Ok returned to a question.
    return answer == MessageBoxAnswer::No ? MessageBoxAnswer::No : MessageBoxAnswer::Yes;
}

MessageBoxAnswer StderrMessageBox::Show(const std::u16string& title, const std::u16string& text,
                                        MessageBoxButtons buttons) {
    static std::mutex mutex;  // one prompt at a time, also from background threads
    std::lock_guard<std::mutex> lock(mutex);
    std::string line = Utf16ToUtf8(title) + " " + Utf16ToUtf8(text);
    // With no terminal to answer from, a question is printed once and taken as Yes instead of
    // waiting.
    if (buttons == MessageBoxButtons::Ok || !IsTerminal(StandardStream::Input)) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return buttons == MessageBoxButtons::Ok ? MessageBoxAnswer::Ok : MessageBoxAnswer::Yes;
    }
    for (;;) {
        std::fprintf(stderr, "%s [y/n] ", line.c_str());
        std::fflush(stderr);
        std::string reply;
        // End of input is Yes too; asking again would loop forever. Other replies, such as "Yes"
        // or an empty line, repeat the prompt.
        if (!std::getline(std::cin, reply))
            return MessageBoxAnswer::Yes;
        if (reply == "y" || reply == "Y" || reply == "yes")
            return MessageBoxAnswer::Yes;
        if (reply == "n" || reply == "N" || reply == "no")
            return MessageBoxAnswer::No;
    }
}

void ScriptedMessageBox::QueueAnswer(MessageBoxAnswer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

std::vector<ScriptedMessageBox::Shown> ScriptedMessageBox::Boxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_;
}

MessageBoxAnswer ScriptedMessageBox::Show(const std::u16string& title, const std::u16string& text,
                                          MessageBoxButtons buttons) {
    std::lock_guard<std::mutex> lock(mutex_);
    shown_.push_back({title, text, buttons});
    // Returns before the queue is touched, so a notice uses up no answer meant for a later
    // question.
    if (buttons == MessageBoxButtons::Ok)
        return MessageBoxAnswer::Ok;
    if (answers_.empty())
        return MessageBoxAnswer::Yes;
    MessageBoxAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

}  // namespace fernhollow
