#pragma once

#include <memory>

#include "platform/named_objects.h"

namespace velt::modsdk {

// How a worker thread waits between polls. The real timer waits on the stop
// event; tests put in one that runs on virtual time, so the 500 ms and
// 250 ms waits cost them nothing.
class PollTimer {
public:
    virtual ~PollTimer() = default;
    // Waits until `stop` is set or `timeout_ms` has passed; true when it
    // ended because `stop` was set.
    virtual bool WaitForStop(platform::Event& stop, int timeout_ms) = 0;
};

// The timer that workers made from now on in this library use; null puts
// the real one back. Workers keep the timer they were made with.
void SetPollTimer(std::shared_ptr<PollTimer> timer);
std::shared_ptr<PollTimer> CurrentPollTimer();

}  // namespace velt::modsdk
