#pragma once

// An EventLoop running on a thread of its own, quit and joined on the way out.

#include <functional>
#include <memory>
#include <thread>

#include "platform/event_loop.h"
#include "test_support/sync.h"

namespace velt::test {

class LoopThread {
public:
    static constexpr int kLongWaitMs = 5000;

    LoopThread() : thread_([this] { exit_code_ = loop_.Run(); }) {}
    ~LoopThread() { Stop(0); }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    platform::EventLoop& loop() { return loop_; }
    std::thread::id id() const { return thread_id_; }
    // Quits with `code` and joins; the code Run() returned.
    int Stop(int code = 0) {
        loop_.Quit(code);
        if (thread_.joinable()) thread_.join();
        return exit_code_;
    }
    // Runs `fn` on the loop thread and waits for it.
    bool RunOnLoop(const std::function<void()>& fn) {
        Notification done;
        if (!loop_.Post([&] {
                fn();
                done.Notify();
            }))
            return false;
        return done.WaitFor(kLongWaitMs);
    }
    // Keeps the loop thread in a task until `gate` opens; returns once that
    // task runs, so later work of any kind queues behind it.
    bool Hold(Notification& gate) {
        auto running = std::make_shared<Notification>();
        const bool posted = loop_.Post([&gate, running] {
            running->Notify();
            gate.WaitFor(kLongWaitMs);
        });
        return posted && running->WaitFor(kLongWaitMs);
    }

private:
    platform::EventLoop loop_;
    int exit_code_ = platform::kRunFailed;
    std::thread thread_;
    std::thread::id thread_id_ = thread_.get_id();
};

}  // namespace velt::test
