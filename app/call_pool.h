// The page's calls of bound functions, run side by side on worker threads of their own so
// that neither the window nor the server's workers wait for them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fernhollow {

class CallPool {
  public:
    // Gets the reply's text; called on a worker thread.
    using Reply = std::function<void(const std::string& reply)>;

    explicit CallPool(std::size_t threads);
    // Drops the calls still waiting and waits for those running.
    ~CallPool();
    CallPool(const CallPool&) = delete;
    CallPool& operator=(const CallPool&) = delete;

    // message: the page's call, {"name": ..., "args": [...]}; reply gets CallReplyJson of
    // the bound function's result (a message that is no call gets an error reply).
    void Call(std::string message, Reply reply);

  private:
    struct Job {
        std::string message;
        Reply reply;
    };
    void Work();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace fernhollow
