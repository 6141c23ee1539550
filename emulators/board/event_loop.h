#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/unique_fd.h"

namespace velt::vboard {

// A single-threaded epoll loop. Handlers are registered under tokens rather
// than descriptors, so a handler that closes one descriptor and opens another
// (which may get the same number) never receives the old one's events.
class EventLoop {
public:
    using Handler = std::function<void(uint32_t events)>;
    using Token = uint64_t;

    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool Valid() const { return epoll_.Valid(); }

    // Watches `fd` for `events` (EPOLLIN, EPOLLOUT ...); 0 when epoll refuses
    // it (errno says why). The descriptor must stay open until Remove.
    Token Add(int fd, uint32_t events, Handler handler);
    void Modify(Token token, uint32_t events);
    void Remove(Token token);

    // Dispatches until Stop (at once when Stop came first); false when
    // waiting failed.
    bool Run();
    void Stop() { stopped_ = true; }

private:
    struct Entry {
        int fd;
        std::shared_ptr<Handler> handler;  // kept alive while it runs
    };

    platform::UniqueFd epoll_;
    std::map<Token, Entry> entries_;
    Token next_token_ = 1;
    bool stopped_ = false;
};

}  // namespace velt::vboard
