#pragma once

// Our own dispatcher: the window thread's loop for the headless controller
// and for tests. Sleeps on a descriptor until work or Quit() arrives.

#include "platform/dispatcher.h"
#include "platform/unique_fd.h"

namespace velt::platform {

class EventLoop final : public Dispatcher {
public:
    EventLoop();
    ~EventLoop() override;

    // Runs the loop on the calling thread until Quit() (from any thread) and
    // returns the code given to it; at once when Quit() came first. Work that
    // arrived before Run() runs in it. kRunFailed when the thread runs
    // another dispatcher already or the loop could not get a descriptor.
    int Run();

protected:
    void Wake() override;

private:
    UniqueFd wake_fd_;
};

}  // namespace velt::platform
