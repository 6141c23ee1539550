#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "modsdk/poll_timer.h"

namespace velt::test {

// A poll timer on virtual time: a wait ends when the test has advanced the
// time past its deadline, or at once when the stop event is set.
class ManualPollTimer : public velt::modsdk::PollTimer {
public:
    bool WaitForStop(platform::Event& stop, int timeout_ms) override;

    // Moves the time on and wakes the waiting threads.
    void Advance(int ms);
    // Advance, then wait until every thread that used the timer has either
    // stopped or waits again for a deadline still ahead. False when that
    // takes more than a few seconds (a thread stuck in Poll).
    bool AdvanceAndSettle(int ms);
    // Waits until `count` waits have begun in all.
    bool WaitForWaits(std::size_t count);

    int64_t now_ms() const;
    // The timeout of every wait, in the order they began.
    std::vector<int> timeouts() const;
    // How many threads have waited on this timer.
    std::size_t thread_count() const;

private:
    struct Waiter {
        platform::Event* wake = nullptr;
        bool waiting = false;
        bool stopped = false;
        int64_t deadline = 0;
        uint64_t seen_generation = 0;
    };
    bool Settled() const;

    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    int64_t now_ = 0;
    uint64_t generation_ = 0;
    std::vector<int> timeouts_;
    std::map<std::thread::id, Waiter> waiters_;
};

}  // namespace velt::test
