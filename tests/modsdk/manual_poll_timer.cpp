/*
 * Drives poll-timer waits from a virtual clock that the test moves by hand. WaitForStop records
 * each wait's timeout and registers the calling thread as a Waiter keyed by its thread id. It then
 * sleeps on its own auto-reset event together with the stop event. Advance moves the clock, bumps
 * a generation counter and sets every registered wake event. AdvanceAndSettle then blocks on
 * changed_ until Settled finds each waiter either stopped, or asleep again with the new generation
 * and a deadline still ahead. One mutex guards all of this state, and every waiter change notifies
 * changed_.
 */
#include "manual_poll_timer.h"

#include <chrono>

namespace velt::test {

namespace {
constexpr auto kSettleLimit = std::chrono::seconds(5);
}

bool ManualPollTimer::WaitForStop(platform::Event& stop, int timeout_ms) {
    platform::Event wake(platform::EventReset::kAuto);
    std::unique_lock lock(mutex_);
    Waiter& me = waiters_[std::this_thread::get_id()];
    timeouts_.push_back(timeout_ms);
    me = Waiter{&wake, true, false, now_ + timeout_ms, generation_};
    for (;;) {
        const bool stopped = stop.IsSet();
        if (stopped || now_ >= me.deadline) {
            me.waiting = false;
            me.stopped = stopped;
            // Cleared under the lock before the local wake event goes out of scope, so Advance
            // never sets an event that no longer exists.
            me.wake = nullptr;
            changed_.notify_all();
            return stopped;
        }
        // Recording the generation just before sleeping is what Settled reads as "this thread has
        // seen the latest Advance and waits again".
        me.seen_generation = generation_;
        changed_.notify_all();
        lock.unlock();
        platform::WaitForAny({&stop, &wake}, platform::kInfinite);
        lock.lock();
    }
}

void ManualPollTimer::Advance(int ms) {
    std::lock_guard lock(mutex_);
    now_ += ms;
    ++generation_;
    for (auto& [id, waiter] : waiters_) {
        if (waiter.wake != nullptr) waiter.wake->Set();
    }
}

bool ManualPollTimer::AdvanceAndSettle(int ms) {
    Advance(ms);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kSettleLimit, [this] { return Settled(); });
}

bool ManualPollTimer::Settled() const {
    for (const auto& [id, waiter] : waiters_) {
        if (waiter.stopped) continue;
        if (!waiter.waiting || waiter.seen_generation != generation_ || waiter.deadline <= now_) {
            return false;
        }
    }
    return true;
}

bool ManualPollTimer::WaitForWaits(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kSettleLimit, [&] { return timeouts_.size() >= count; });
}

int64_t ManualPollTimer::now_ms() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<int> ManualPollTimer::timeouts() const {
    std::lock_guard lock(mutex_);
    return timeouts_;
}

std::size_t ManualPollTimer::thread_count() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace velt::test
