#include "event_loop.h"

#include <sys/epoll.h>

#include <cerrno>

namespace velt::vboard {

EventLoop::EventLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

EventLoop::Token EventLoop::Add(int fd, uint32_t events, Handler handler) {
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
        for (int i = 0; i < count && !stopped_; ++i) {
            const auto it = entries_.find(events[i].data.u64);
            if (it == entries_.end()) {
                continue;  // removed by an earlier handler of this round
            }
            const auto handler = it->second.handler;
            (*handler)(events[i].events);
        }
    }
    return true;
}

}  // namespace velt::vboard
