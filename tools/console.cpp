/*
 * Writes messages and a one-line progress bar to standard error without letting the two mix. A
 * message first erases the bar, and the next Progress call draws it again because it is then
 * marked as not shown. One mutex covers the bar's state and the output, so several threads can
 * report at once.
 */
#include "console.h"

#include <cmath>
#include <cstdio>

#include "platform/terminal.h"
#include "platform/text.h"

namespace fernhollow::tools {

namespace {
constexpr int kBarWidth = 30;
}  // namespace

Console::Console() : terminal_(IsTerminal(StandardStream::Error)) {}

MessageBoxAnswer Console::Show(const std::u16string& /*title*/, const std::u16string& text,
                               MessageBoxButtons buttons) {
    Error(Printable(text));
    return buttons == MessageBoxButtons::Ok ? MessageBoxAnswer::Ok : MessageBoxAnswer::Yes;
}

void Console::Error(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    reported_.store(true);
    ClearBarLocked();
    std::fprintf(stderr, "fernpack: %s\n", text.c_str());
    std::fflush(stderr);
}

void Console::Progress(float percent, const std::u16string& positionText) {
    if (!terminal_)
        return;
    // An index whose sizes are all 0 gives no finite percentage.
    if (!std::isfinite(percent) || percent < 0.0f)
        percent = 0.0f;
    if (percent > 100.0f)
        percent = 100.0f;
    // Tenths of a percent, as printed: 45.67 becomes 456, shown as 45.6 with 456 * 30 / 1000 = 13
    // of the 30 cells filled.
    const int permille = static_cast<int>(percent * 10.0f);
    std::lock_guard<std::mutex> lock(mutex_);
    if (barShown_ && permille == lastPermille_)
        return;
    lastPermille_ = permille;
    const int filled = permille * kBarWidth / 1000;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '-');
    std::fprintf(stderr, "\r[%s] %5.1f%%  %s\033[K", bar.c_str(), permille / 10.0,
                 Printable(positionText).c_str());
    std::fflush(stderr);
    barShown_ = true;
}

void Console::EndProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearBarLocked();
}

// The caller must hold mutex_. It is not recursive, so locking it here as well would deadlock
// Error and EndProgress.
void Console::ClearBarLocked() {
    if (!barShown_)
        return;
    std::fprintf(stderr, "\r\033[K");
    barShown_ = false;
    lastPermille_ = -1;
}

std::string Printable(std::u16string_view text) {
    std::u16string clean(text);
    for (char16_t& unit : clean) {
        // Besides the ASCII controls this covers 0x7f to 0x9f. Surrogates lie far above that
        // range, so pairs stay whole for the conversion.
        if (unit < 0x20 || (unit >= 0x7f && unit < 0xa0))
            unit = u'?';
    }
    return Utf16ToUtf8(clean);
}

}  // namespace fernhollow::tools
