#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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
    // On the loop's thread (or before Run); other threads Post it.
    void Stop() { stopped_ = true; }

    // Runs `work` on the loop's thread, in the order posted; callable from
    // any thread. False when the loop cannot be woken (no eventfd).
    bool Post(std::function<void()> work);

private:
    struct Entry {
        int fd;
        std::shared_ptr<Handler> handler;  // kept alive while it runs
    };

    void RunPosted();

    platform::UniqueFd epoll_;
    platform::UniqueFd wake_;  // eventfd that Post signals
    std::map<Token, Entry> entries_;
    Token next_token_ = 1;
    bool stopped_ = false;
    std::mutex posted_lock_;  // guards posted_
    std::vector<std::function<void()>> posted_;
};

}  // namespace velt::vboard
