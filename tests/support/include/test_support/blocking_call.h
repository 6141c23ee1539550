#pragma once

// Ordering a test's action after another thread has started to wait: the
// waiting thread is seen asleep in the kernel, instead of guessed to be
// asleep after a pause.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>

namespace velt::test {

// The kernel's id of the calling thread.
pid_t ThreadId();

// True once thread `tid` of this process sleeps in the kernel (in a wait of
// any kind), within `limit`.
bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(5));

// A call on a thread of its own, for a test that acts once the call waits.
template <typename Result>
class BlockingCall {
public:
    template <typename Call>
    explicit BlockingCall(Call call)
        : result_(std::async(std::launch::async, [this, call = std::move(call)]() mutable {
              tid_.store(ThreadId());
              return call();
          })) {}

    // True once the call's thread has started and sleeps in the kernel.
    bool Blocked(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (tid_.load() == 0) {
            if (result_.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready ||
                std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
        return WaitUntilBlocked(tid_.load(), std::chrono::ceil<std::chrono::milliseconds>(
                                                 deadline - std::chrono::steady_clock::now()));
    }
    // True once the call returned, within `limit`.
    bool Returned(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return result_.wait_for(limit) == std::future_status::ready;
    }
    Result Get() { return result_.get(); }

private:
    std::atomic<pid_t> tid_{0};  // before result_: the thread sets it
    std::future<Result> result_;
};

}  // namespace velt::test
