#pragma once

// Helpers for tests that run threads: a watchdog against hangs and a
// one-shot flag.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace velt::test {

// Ends the process when a test hangs, so a deadlock fails in seconds
// instead of stalling the run.
class Watchdog {
public:
    Watchdog()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              if (!disarmed_cv_.wait_for(lock, std::chrono::seconds(8),
                                         [this] { return disarmed_; })) {
                  std::fputs("watchdog: the test hung\n", stderr);
                  std::_Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            disarmed_ = true;
        }
        disarmed_cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;  // guards disarmed_
    std::condition_variable disarmed_cv_;
    bool disarmed_ = false;
    std::thread thread_;
};

// A one-shot flag that threads can wait for, with a limit.
class Notification {
public:
    // Under the lock: a waiter may destroy the object once it sees the flag.
    void Notify() {
        std::lock_guard lock(mutex_);
        notified_ = true;
        cv_.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return notified_; });
    }
    bool WaitFor(int limit_ms) { return WaitFor(std::chrono::milliseconds(limit_ms)); }
    bool IsNotified() {
        std::lock_guard lock(mutex_);
        return notified_;
    }

private:
    std::mutex mutex_;  // guards notified_
    std::condition_variable cv_;
    bool notified_ = false;
};

}  // namespace velt::test
