#include "server/answer_policy.h"

#include <civetweb_ext.h>

#include <atomic>
#include <chrono>
#include <string_view>

namespace fernhollow {
namespace {

// How long an answer that gave way counts as freeing its worker for the waiting connections.
constexpr std::int64_t kGiveWayWindowNs = 5'000'000;

// The answers that gave way to waiting connections within the current window (process-wide:
// a program runs one server). Each of them frees a worker soon, so a connection that waits
// needs one of them, not every answer written while it waits: without the count, the
// connections closed for it come back at once and wait in turn, and under load most
// kept-alive answers would end their connections.
std::atomic<std::int64_t> gWindowStart{0};
std::atomic<int> gGaveWay{0};

// Whether this answer gives way, with waiting connections queued: yes while fewer answers
// than that have given way within the window. Races only shift a turn to the next answer.
bool TakesATurnToGiveWay(int waiting) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::int64_t start = gWindowStart.load(std::memory_order_relaxed);
    if (now - start > kGiveWayWindowNs &&
        gWindowStart.compare_exchange_strong(start, now, std::memory_order_relaxed))
        gGaveWay.store(0, std::memory_order_relaxed);
    int gave = gGaveWay.load(std::memory_order_relaxed);
    while (gave < waiting) {
        if (gGaveWay.compare_exchange_weak(gave, gave + 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

}  // namespace

bool AnswerEndsConnection(mg_connection* connection) {
    if (fernhollow_keeps_alive(connection) == 0)
        return true;
    const int waiting = fernhollow_connections_waiting(connection);
    if (waiting == 0 || !TakesATurnToGiveWay(waiting))
        return false;
    fernhollow_close_after_request(connection);
    return true;
}

std::string CacheControlLine(const std::u16string& contentType, std::uint32_t maxAgeSeconds) {
    const std::u16string_view type(contentType);
    const bool document =
        type.substr(0, 9) == u"text/html" || type.substr(0, 21) == u"application/xhtml+xml";
    if (document || maxAgeSeconds == 0)
        return "Cache-Control: no-cache\r\n";
    return "Cache-Control: private, max-age=" + std::to_string(maxAgeSeconds) + "\r\n";
}

}  // namespace fernhollow
