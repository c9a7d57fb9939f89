#include "read_deadline.h"

#include <civetweb_ext.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace fernhollow {

std::chrono::milliseconds RequestTimeout(const mg_connection* connection) {
    const char* configured = mg_get_option(mg_get_context(connection), "request_timeout_ms");
    long long ms = configured != nullptr ? std::atoll(configured) : 0;
    if (ms <= 0) {
        for (const mg_option* option = mg_get_valid_options(); option->name != nullptr; ++option) {
            if (std::strcmp(option->name, "request_timeout_ms") == 0 &&
                option->default_value != nullptr) {
                ms = std::atoll(option->default_value);
            }
        }
    }
    return std::chrono::milliseconds(ms > 0 ? ms : 30000);
}

// One thread for the whole process, started with the first deadline. It sleeps until
// the earliest armed deadline and shuts that socket's read side down. Arming and
// disarming take its lock, so a socket is never touched after its ReadDeadline is gone
// (and CivetWeb cannot have closed and reused it before that).
class DeadlineWatchdog {
  public:
    static DeadlineWatchdog& Instance() {
        // Never destroyed: worker threads may still disarm while the process exits.
        static DeadlineWatchdog* watchdog = new DeadlineWatchdog;
        return *watchdog;
    }

    void Arm(ReadDeadline* deadline) {
        {
            std::lock_guard lock(mutex_);
            armed_.insert(deadline);
            if (!thread_.joinable())
                thread_ = std::thread([this] { Run(); });
        }
        changed_.notify_one();
    }

    void Disarm(ReadDeadline* deadline) {
        std::lock_guard lock(mutex_);
        armed_.erase(deadline);
    }

  private:
    struct Earlier {
        bool operator()(const ReadDeadline* a, const ReadDeadline* b) const {
            return a->deadline_ != b->deadline_ ? a->deadline_ < b->deadline_ : a < b;
        }
    };

    [[noreturn]] void Run() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (armed_.empty()) {
                changed_.wait(lock);
                continue;
            }
            ReadDeadline* first = *armed_.begin();
            // A copy: while this thread waits, the deadline may be disarmed and gone.
            const std::chrono::steady_clock::time_point when = first->deadline_;
            if (std::chrono::steady_clock::now() < when) {
                changed_.wait_until(lock, when);
                continue;
            }
            armed_.erase(armed_.begin());
            fernhollow_shutdown_socket_reads(first->socket_);
            first->expired_.store(true, std::memory_order_release);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<ReadDeadline*, Earlier> armed_;
    std::thread thread_;
};

ReadDeadline::ReadDeadline(mg_connection* connection, std::chrono::milliseconds timeout)
    : socket_(fernhollow_connection_socket(connection)),
      deadline_(std::chrono::steady_clock::now() + timeout) {
    DeadlineWatchdog::Instance().Arm(this);
}

ReadDeadline::~ReadDeadline() {
    DeadlineWatchdog::Instance().Disarm(this);
}

}  // namespace fernhollow
