#pragma once

// The window thread's loop, seen from the code that runs on it and from the
// threads that hand it work. Work comes in two kinds: posted tasks, which
// run later in the order they came, and sent work, whose sender waits for
// it. Sent work always runs before posted tasks, and a thread that runs a
// dispatcher keeps running the work sent to it while it waits for anything,
// so two threads that send to each other never deadlock.
//
// Implementations (our EventLoop, a Qt one) supply only a way to wake their
// thread, which then calls RunPending(); the queues live here.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/named_objects.h"

namespace velt::platform {

using Task = std::function<void()>;
// Sent work: a result, or nothing when it failed.
using SentWork = std::function<std::optional<std::intptr_t>()>;
// Work can carry an owner key, so that everything queued for one owner (a
// window) can be dropped at once. 0 is no owner and is never cancelled.
using WorkOwner = std::uint64_t;
inline constexpr WorkOwner kNoOwner = 0;

// Run() result when the loop could not run at all.
inline constexpr int kRunFailed = -1;

class Dispatcher;
class WakeSignal;
struct SentCall;

// The sent and posted work of one dispatcher. Windows and waiting senders
// share it, so it may outlive its dispatcher; it then refuses all work.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // Queues a task; false when the loop has ended.
    bool Post(Task task, WorkOwner owner = kNoOwner);
    // Runs work on the loop thread (at once when called there) and waits
    // for it. False when the loop has ended or ends before the work is done,
    // when the owner is cancelled while the work waits, or when the work
    // failed or threw. A sender that runs a dispatcher itself keeps running
    // the work sent to its own thread while it waits.
    bool Send(SentWork work, std::intptr_t* result, WorkOwner owner = kNoOwner);
    // Drops the owner's queued work (its senders get false) and returns once
    // none of its work is running, except on the loop thread itself, where
    // the running work is up the caller's own stack.
    void Cancel(WorkOwner owner);

    bool IsOnLoopThread() const;
    bool HasEnded() const;
    int exit_code() const;

private:
    friend class Dispatcher;
    explicit DispatchQueue(Dispatcher* owner);

    using Deadline = std::optional<std::chrono::steady_clock::time_point>;
    struct PostedTask {
        Task task;
        WorkOwner owner;
    };

    bool SendInline(const SentWork& work, std::intptr_t* result, WorkOwner owner);
    bool SendAndWait(SentWork work, std::intptr_t* result, WorkOwner owner);
    void End(int exit_code);
    void Detach();
    bool Bind();
    void Unbind();
    bool RunPending();
    bool RunOneSent();
    bool RunOnePosted();
    void MarkRunning(WorkOwner owner);
    void MarkFinished(WorkOwner owner);
    bool IsRunning(WorkOwner owner);
    void WakeOwner();
    // Waits on the loop thread, running sent work meanwhile, until one of
    // `objects` is signalled, `done` holds or the deadline passes.
    int PumpUntil(std::initializer_list<Waitable*> objects, Deadline deadline,
                  const std::function<bool()>& done);

    // Guards the queues, the running sets, the thread binding and the end.
    mutable std::mutex queue_mutex_;
    Dispatcher* owner_;
    std::thread::id loop_thread_;
    bool ended_ = false;
    int exit_code_ = 0;
    std::deque<std::shared_ptr<SentCall>> sent_;
    std::deque<PostedTask> posted_;
    std::vector<std::shared_ptr<SentCall>> running_calls_;
    std::map<WorkOwner, int> running_owners_;
    // Cancel() waiters: threads without a dispatcher wait on the condition,
    // dispatcher threads on their wake signal (so they keep pumping).
    std::condition_variable owner_idle_;
    std::vector<std::shared_ptr<WakeSignal>> idle_waiters_;
    // Signalled whenever the loop thread has something to look at while it
    // waits: sent work, replies to its own sends, cancel progress.
    std::shared_ptr<WakeSignal> thread_signal_;
};

// The queue of the dispatcher that runs on the calling thread; null when
// the thread runs none. For code that lives on the window thread without
// owning its dispatcher (a module's windows).
std::shared_ptr<DispatchQueue> CurrentDispatchQueue();

class Dispatcher {
public:
    virtual ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Queues a task for the loop thread; false when the loop has ended.
    bool Post(Task task) { return queue_->Post(std::move(task)); }
    // Runs work on the loop thread as sent work and waits (see DispatchQueue).
    bool Send(SentWork work, std::intptr_t* result = nullptr) {
        return queue_->Send(std::move(work), result);
    }
    bool IsOnDispatcherThread() const { return queue_->IsOnLoopThread(); }
    // Ends the loop from any thread: queued work is dropped, waiting senders
    // get false, later work is refused. The first code given is kept.
    void Quit(int exit_code);
    bool HasEnded() const { return queue_->HasEnded(); }

    // Waits like WaitForAny: the index of the first signalled object,
    // kWaitTimeout or kWaitFailed. On a thread that runs a dispatcher (this
    // one, normally) the work sent to that thread keeps running meanwhile;
    // posted tasks wait. With no objects it just sleeps for the timeout
    // (kWaitFailed at once for kInfinite: nothing could end it).
    int WaitPumpingSent(std::initializer_list<Waitable*> objects, int timeout_ms);
    // Sleeps `ms` milliseconds, running sent work meanwhile.
    void SleepPumpingSent(int ms);

    // Shared handle for holders that may outlive the dispatcher.
    std::shared_ptr<DispatchQueue> queue() const { return queue_; }

protected:
    Dispatcher();

    // Makes the loop thread call RunPending() soon. Called from any thread,
    // with an internal lock held: only signal, never run work here.
    virtual void Wake() = 0;

    // The calling thread becomes the loop thread: it runs the work, and its
    // waits keep running sent work. False when the loop has ended or the
    // thread runs another dispatcher already.
    bool BindToCurrentThread() { return queue_->Bind(); }
    void UnbindFromCurrentThread() { queue_->Unbind(); }
    // Runs the sent work, then the posted tasks that were queued when it
    // started. On the loop thread only. False once the loop has ended.
    bool RunPending() { return queue_->RunPending(); }
    // Ends the loop and stops all calls to Wake(). Every implementation
    // calls it first thing in its destructor.
    void Shutdown();

private:
    friend class DispatchQueue;
    std::shared_ptr<DispatchQueue> queue_;
};

}  // namespace velt::platform
