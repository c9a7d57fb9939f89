/*
 * Queues calls and runs them on a fixed set of worker threads, each result going to the reply
 * stored with its call. Calls start in arrival order but overlap, so replies may come in another
 * order. The queue and the stopping flag are shared and touched only under the mutex.
 */
#include "call_pool.h"

#include <nlohmann/json.hpp>

#include "server/bridge_internal.h"

namespace fernhollow {
namespace {

std::string Run(const std::string& message) {
    // With exceptions turned off, malformed JSON yields a discarded value, which fails the
    // is_object test.
    const nlohmann::json call = nlohmann::json::parse(message, nullptr, false);
    if (!call.is_object() || !call.contains("name") || !call["name"].is_string() ||
        !call.contains("args")) {
        CallResult invalid;
        invalid.error = "not a call";
        return CallReplyJson(invalid);
    }
    return CallReplyJson(CallBound(call["name"].get<std::string>(), call["args"].dump()));
}

}  // namespace

CallPool::CallPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

CallPool::~CallPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // The replies of these waiting calls are never invoked.
        jobs_.clear();
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void CallPool::Call(std::string message, Reply reply) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({std::move(message), std::move(reply)});
    }
    changed_.notify_one();
}

void CallPool::Work() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The lock is released by now, so a slow function blocks neither Call nor the other
        // workers.
        job.reply(Run(job.message));
    }
}

}  // namespace fernhollow
