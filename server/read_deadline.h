// One deadline for reading a whole request body.
//
// CivetWeb's request timeout applies to each wait for data and starts again with every
// byte that arrives, so a body sent one byte a second holds a worker for ever. A
// ReadDeadline registered for the body's read makes a watchdog shut the connection's
// read side down once the deadline passes: the blocked mg_read returns at once (0 or -1)
// and the connection is closed after the request.
#pragma once

#include <civetweb.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fernhollow {

// The request timeout of the connection's server: request_timeout_ms when it is set to a
// positive value, else CivetWeb's default for it.
std::chrono::milliseconds RequestTimeout(const mg_connection* connection);

class ReadDeadline {
  public:
    // Arms the deadline now + timeout for the connection's socket.
    ReadDeadline(mg_connection* connection, std::chrono::milliseconds timeout);
    // Disarms it; once the destructor has returned the watchdog no longer touches the
    // socket.
    ~ReadDeadline();
    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;

    // True once the deadline has passed and the read side was shut down.
    bool Expired() const { return expired_.load(std::memory_order_acquire); }

  private:
    friend class DeadlineWatchdog;
    int socket_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> expired_{false};
};

}  // namespace fernhollow
