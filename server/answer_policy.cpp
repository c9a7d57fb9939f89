#include "answer_policy.h"

#include <civetweb.h>
#include <civetweb_ext.h>

#include <atomic>
#include <chrono>
#include <string_view>

namespace fernhollow {
namespace {

// How long the answers that gave way count as freeing their workers for the waiting
// connections when the queue is not seen empty meanwhile (a freed worker may still be
// writing a large answer to a slow reader).
constexpr std::int64_t kGiveWayStaleNs = 100'000'000;

// The answers that gave way to waiting connections since an answer last saw the queue
// empty, and when the latest did (process-wide: a program runs one server). Each of them
// frees a worker soon, so a connection that waits needs one of them, not every answer
// written while it waits: without the count, the connections closed for it come back at
// once and wait in turn, and under load most kept-alive answers would end their
// connections.
std::atomic<int> gGaveWay{0};
std::atomic<std::int64_t> gLastGaveWay{0};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether this answer gives way, with waiting connections queued: yes while fewer answers
// than that have given way. Races only shift a turn to the next answer.
bool TakesATurnToGiveWay(int waiting) {
    const std::int64_t now = NowNs();
    int gave = gGaveWay.load(std::memory_order_relaxed);
    if (gave > 0 && now - gLastGaveWay.load(std::memory_order_relaxed) > kGiveWayStaleNs &&
        gGaveWay.compare_exchange_strong(gave, 0, std::memory_order_relaxed))
        gave = 0;
    while (gave < waiting) {
        if (gGaveWay.compare_exchange_weak(gave, gave + 1, std::memory_order_relaxed)) {
            gLastGaveWay.store(now, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

}  // namespace

bool AnswerEndsConnection(mg_connection* connection) {
    if (fernhollow_keeps_alive(connection) == 0)
        return true;
    const int waiting = fernhollow_connections_waiting(connection);
    if (waiting == 0) {
        // The workers that gave way have taken what waited (written only when it changes:
        // every answer of every worker comes here).
        if (gGaveWay.load(std::memory_order_relaxed) != 0)
            gGaveWay.store(0, std::memory_order_relaxed);
        return false;
    }
    if (!TakesATurnToGiveWay(waiting))
        return false;
    fernhollow_close_after_request(connection);
    return true;
}

void EndConnectionAfterAnswer(mg_connection* connection) {
    if (fernhollow_keeps_alive(connection) != 0)
        fernhollow_close_after_request(connection);
}

std::string HttpDate(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const sys_seconds seconds = floor<std::chrono::seconds>(time);
    const sys_days day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto two = [](long long n) {
        return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
    };
    std::string text = kDays[weekday(day).c_encoding()];
    text += ", " + two(static_cast<unsigned>(date.day())) + " ";
    text += kMonths[static_cast<unsigned>(date.month()) - 1];
    text += " " + std::to_string(static_cast<int>(date.year())) + " ";
    text += two(clock.hours().count()) + ":" + two(clock.minutes().count()) + ":" +
            two(clock.seconds().count()) + " GMT";
    return text;
}

std::string DateLine() {
    // Made once per second on each worker: every answer asks for it.
    thread_local std::int64_t madeFor = -1;
    thread_local std::string line;
    const auto now = std::chrono::system_clock::now();
    const auto second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    if (second != madeFor) {
        line = "Date: " + HttpDate(now) + "\r\n";
        madeFor = second;
    }
    return line;
}

std::string ConnectionLine(const mg_connection* connection, bool ends) {
    if (ends)
        return "Connection: close\r\n";
    const mg_request_info* info = mg_get_request_info(connection);
    if (info != nullptr && info->http_version != nullptr &&
        std::string_view(info->http_version) == "1.0")
        return "Connection: keep-alive\r\n";
    return {};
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
