/*
 * A single-threaded epoll loop that hands each ready descriptor to the handler stored under its
 * token. Other threads queue work with Post, which wakes the loop through an eventfd. The
 * constructor registers that eventfd first, so it gets token 1. RunPosted takes the whole queue in
 * one swap and runs it on the loop thread.
 */
#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace velt::vboard {

EventLoop::EventLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_.Valid()) {
        Add(wake_.Get(), EPOLLIN, [this](uint32_t) { RunPosted(); });
    }
}

bool EventLoop::Post(std::function<void()> work) {
    if (!wake_.Valid()) {
        return false;
    }
    {
        std::lock_guard lock(posted_lock_);
        posted_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    // EAGAIN means the eventfd counter is already at its maximum, so the descriptor is readable
    // and the loop will still wake.
    return write(wake_.Get(), &one, sizeof(one)) == sizeof(one) || errno == EAGAIN;
}

void EventLoop::RunPosted() {
    uint64_t count = 0;
    // Reading resets the counter to zero so the eventfd stops being readable. The count is not
    // needed, since the queue holds the work.
    [[maybe_unused]] const auto n = read(wake_.Get(), &count, sizeof(count));
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(posted_lock_);
        // The lock is not held while the items run, so an item can Post. Work posted meanwhile
        // goes into the fresh queue and writes the eventfd again.
        work.swap(posted_);
    }
    for (auto& item : work) {
        item();
    }
}

EventLoop::Token EventLoop::Add(int fd, uint32_t events, Handler handler) {
    // Tokens start at 1 and are never reused, so 0 can mean failure. A failed Add still uses up a
    // token.
    const Token token = next_token_++;
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    if (epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        return 0;
    }
    entries_[token] = Entry{fd, std::make_shared<Handler>(std::move(handler))};
    return token;
}

void EventLoop::Modify(Token token, uint32_t events) {
    const auto it = entries_.find(token);
    if (it == entries_.end()) {
        return;
    }
    epoll_event event{};
    event.events = events;
    event.data.u64 = token;
    epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, it->second.fd, &event);
}

void EventLoop::Remove(Token token) {
    const auto it = entries_.find(token);
    if (it == entries_.end()) {
        return;
    }
    epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
    entries_.erase(it);
}

bool EventLoop::Run() {
    epoll_event events[32];
    while (!stopped_) {
        const int count = epoll_wait(epoll_.Get(), events, 32, -1);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // stopped_ is checked before each event, so a Stop takes effect within the round.
        for (int i = 0; i < count && !stopped_; ++i) {
            const auto it = entries_.find(events[i].data.u64);
            if (it == entries_.end()) {
                continue;  // removed by an earlier handler of this round
            }
            // Copies the shared_ptr, so a handler that removes its own token keeps running on a
            // live object.
            const auto handler = it->second.handler;
            (*handler)(events[i].events);
        }
    }
    return true;
}

}  // namespace velt::vboard
