/*
 * Keeps one process-wide poll timer behind a mutex: SetPollTimer installs it and CurrentPollTimer
 * hands it out, or a fresh real timer that waits on the stop event when none is installed.
 */
#include "modsdk/poll_timer.h"

#include <mutex>
#include <utility>

namespace velt::modsdk {
namespace {

class RealPollTimer final : public PollTimer {
public:
    bool WaitForStop(platform::Event& stop, int timeout_ms) override {
        return stop.Wait(timeout_ms);
    }
};

// Guards the timer slot below.
std::mutex& TimerSlotMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<PollTimer>& TimerSlot() {
    static std::shared_ptr<PollTimer> timer;
    return timer;
}

}  // namespace

void SetPollTimer(std::shared_ptr<PollTimer> timer) {
    std::lock_guard lock(TimerSlotMutex());
    TimerSlot() = std::move(timer);
}

std::shared_ptr<PollTimer> CurrentPollTimer() {
    std::lock_guard lock(TimerSlotMutex());
    // An empty slot stays empty, so setting null brings this default back.
    if (!TimerSlot()) return std::make_shared<RealPollTimer>();
    return TimerSlot();
}

}  // namespace velt::modsdk
