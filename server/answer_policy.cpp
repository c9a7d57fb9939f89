#include "answer_policy.h"

#include <civetweb.h>
#include <civetweb_ext.h>

#include <atomic>
#include <chrono>
#include <string_view>

#include "server/dispatcher.h"

namespace fernhollow {
namespace {

// How long answers must have seen every worker busy before one of them gives way, and
// then between two that give way. A connection that finds every worker busy waits in the
// listening socket's backlog or in the master thread's hand, where no answer sees it: so
// one answer in each such stretch ends its connection, and its worker takes what waits.
// With nobody waiting, that costs one reconnection per stretch.
constexpr std::int64_t kBusyBeforeGivingWayNs = 100'000'000;

// Since when answers have seen every worker busy, or when an answer last gave way,
// whichever is later; 0 once an answer has seen a worker free (process-wide: a program
// runs one server).
std::atomic<std::int64_t> gBusySince{0};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool AnswerEndsConnection(mg_connection* connection) {
    if (fernhollow_keeps_alive(connection) == 0)
        return true;
    if (fernhollow_worker_idle(connection) != 0) {
        // Written only when it changes: every answer of every worker comes here.
        if (gBusySince.load(std::memory_order_relaxed) != 0)
            gBusySince.store(0, std::memory_order_relaxed);
        return false;
    }
    const std::int64_t now = NowNs();
    std::int64_t since = gBusySince.load(std::memory_order_relaxed);
    if (since == 0) {
        gBusySince.compare_exchange_strong(since, now, std::memory_order_relaxed);
        return false;
    }
    // Of the answers that find the stretch over, the one that restarts it gives way.
    if (now - since < kBusyBeforeGivingWayNs ||
        !gBusySince.compare_exchange_strong(since, now, std::memory_order_relaxed))
        return false;
    fernhollow_close_after_request(connection);
    return true;
}

void EndConnectionAfterAnswer(mg_connection* connection) {
    if (fernhollow_keeps_alive(connection) != 0)
        fernhollow_close_after_request(connection);
}

int WriteWhole(mg_connection* connection, const void* data, std::size_t size) {
    const int result = mg_write(connection, data, size);
    if (result > 0 && static_cast<std::size_t>(result) < size) {
        fernhollow_close_after_request(connection);
        return -1;
    }
    return result;
}

int StatusOfWrite(int result, int status) {
    return result > 0 ? status : result == 0 ? kStatusConnectionClosed : 500;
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
