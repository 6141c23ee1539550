// The unnamed event (an eventfd: signalled = counter above zero) and the
// wait over several waitable objects.

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "named_objects_internal.h"
#include "platform/named_objects.h"

namespace velt::platform {
namespace {

// Reads the counter back to zero; true when it was above zero.
bool TakeCount(int fd) {
    std::uint64_t count = 0;
    ssize_t n = 0;
    while ((n = read(fd, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof count);
}

}  // namespace

Event::Event(EventReset reset, bool initially_set)
    // On failure fd_ is -1 and every wait answers "not signalled" at once.
    : fd_(eventfd(initially_set ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), reset_(reset) {}

Event::~Event() = default;

void Event::Set() {
    const std::uint64_t one = 1;
    // EAGAIN would need 2^64 - 2 Sets without a wait: still set.
    while (write(fd_.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::Reset() {
    TakeCount(fd_.Get());
}

bool Event::Wait(int timeout_ms) {
    return WaitForAny({this}, timeout_ms) == 0;
}

bool Event::IsSet() const {
    pollfd entry{fd_.Get(), POLLIN, 0};
    int n = 0;
    while ((n = poll(&entry, 1, 0)) < 0 && errno == EINTR) {
    }
    return n > 0 && (entry.revents & POLLIN) != 0;
}

bool Event::Consume() {
    return reset_ == EventReset::kManual ? IsSet() : TakeCount(fd_.Get());
}

int WaitForAny(std::initializer_list<Waitable*> objects, int timeout_ms) {
    std::vector<pollfd> entries;
    entries.reserve(objects.size());
    for (Waitable* object : objects) {
        if (object == nullptr || object->WaitFd() < 0) {
            return kWaitFailed;
        }
        entries.push_back(pollfd{object->WaitFd(), POLLIN, 0});
    }
    if (entries.empty()) {
        return kWaitFailed;  // nothing could ever end the wait
    }
    const named_internal::Deadline deadline(timeout_ms);
    for (;;) {
        const int ready = poll(entries.data(), entries.size(), deadline.RemainingMs());
        if (ready < 0 && errno != EINTR) {
            return kWaitFailed;
        }
        for (std::size_t i = 0; ready > 0 && i < entries.size(); ++i) {
            if ((entries[i].revents & POLLNVAL) != 0) {
                return kWaitFailed;
            }
            if (entries[i].revents != 0 && objects.begin()[i]->Consume()) {
                return static_cast<int>(i);
            }
        }
        // Lost every signal to other waiters (or EINTR): wait on with what is left.
        if (deadline.Expired()) {
            return kWaitTimeout;
        }
    }
}

}  // namespace velt::platform
