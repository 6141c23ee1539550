/*
 * Runs a thread's dispatch loop that sleeps on an eventfd between rounds of pending work; Wake
 * adds one to the counter so a Run blocked in poll returns, drains the counter and runs what is
 * pending again. If the descriptor cannot be made, the constructor calls Quit(kRunFailed).
 */
#include "platform/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace velt::platform {

EventLoop::EventLoop() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_fd_.Valid()) {
        std::perror("velt-platform: event loop wake descriptor");
        Quit(kRunFailed);
    }
}

EventLoop::~EventLoop() {
    Shutdown();  // before the wake descriptor goes
}

int EventLoop::Run() {
    if (!BindToCurrentThread()) return HasEnded() ? queue()->exit_code() : kRunFailed;
    pollfd wake{wake_fd_.Get(), POLLIN, 0};
    for (;;) {
        std::uint64_t count = 0;
        (void)!read(wake_fd_.Get(), &count, sizeof count);
        if (!RunPending()) break;
        if (poll(&wake, 1, -1) < 0 && errno != EINTR) {
            std::perror("velt-platform: event loop poll");
            Quit(kRunFailed);
        }
    }
    UnbindFromCurrentThread();
    return queue()->exit_code();
}

void EventLoop::Wake() {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_.Get(), &one, sizeof one);
}

}  // namespace velt::platform
