/*
 * Runs work on one thread's dispatcher loop for callers on any thread. Post queues fire-and-forget
 * tasks; Send queues a SentCall and blocks until the loop runs it, or runs it at once when the
 * caller is the loop thread. Work is tagged with an owner so Cancel can drop that owner's queued
 * work and wait for its running work to end. A sender or canceller that runs its own dispatcher
 * keeps running work sent to it while it waits, and is woken through its own eventfd WakeSignal.
 * The loop thread must Bind the queue before it counts as the loop thread.
 */
#include "platform/dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/unique_fd.h"

namespace velt::platform {

// A counter descriptor that wakes one thread's waits.
class WakeSignal {
public:
    WakeSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    bool ok() const { return fd_.Valid(); }
    int fd() const { return fd_.Get(); }
    void Signal() {
        const std::uint64_t one = 1;
        // A full counter still polls readable, so a failed write loses nothing.
        (void)!write(fd_.Get(), &one, sizeof one);
    }
    // The descriptor is non-blocking, so draining an empty counter fails at once instead of
    // blocking; a read resets the counter to zero however many Signal calls came before.
    void Drain() {
        std::uint64_t count = 0;
        (void)!read(fd_.Get(), &count, sizeof count);
    }

private:
    UniqueFd fd_;
};

// One piece of sent work. The sender and the loop thread share it, so
// either side may leave first (a sender gives up when the loop ends).
struct SentCall {
    SentWork work;
    WorkOwner owner = kNoOwner;
    // The sender's own loop signal, when the sender runs a dispatcher.
    std::shared_ptr<WakeSignal> reply_signal;

    // Guards finished and result.
    std::mutex state_mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    std::optional<std::intptr_t> result;

    // Only the first call counts: End finishes a running call with no result, and the later Finish
    // from RunOneSent with the real outcome is then ignored.
    void Finish(std::optional<std::intptr_t> outcome) {
        {
            std::lock_guard lock(state_mutex);
            if (finished) return;
            finished = true;
            result = outcome;
        }
        finished_cv.notify_all();
        // Wakes the sender's PumpUntil poll when the sender is itself a loop thread; a plain
        // thread is woken by finished_cv instead.
        if (reply_signal) reply_signal->Signal();
    }
    bool IsFinished() {
        std::lock_guard lock(state_mutex);
        return finished;
    }
};

namespace {

// Distinct from kWaitTimeout (-1) and kWaitFailed (-2): it means "nothing decided yet, poll
// again".
constexpr int kWaitDone = -3;

// The queue of the dispatcher that runs on this thread, if any.
thread_local std::shared_ptr<DispatchQueue> t_current_queue;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

Deadline DeadlineAfter(int timeout_ms) {
    // A negative timeout, kInfinite included, means no deadline.
    if (timeout_ms < 0) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

int RemainingMs(const Deadline& deadline) {
    // -1 makes poll wait without limit.
    if (!deadline) return -1;
    const auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    // Round up, or a wait would wake just before its deadline and spin.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

void ReportException(const char* what_ran, const char* message) {
    std::fprintf(stderr, "velt-platform: %s threw: %s\n", what_ran, message);
}

std::optional<std::intptr_t> RunSentWork(const SentWork& work) {
    try {
        // An exception gives no result, so the sender's Send returns false.
        return work();
    } catch (const std::exception& e) {
        ReportException("sent work", e.what());
    } catch (...) {
        ReportException("sent work", "unknown exception");
    }
    return std::nullopt;
}

void RunTask(const Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        ReportException("a posted task", e.what());
    } catch (...) {
        ReportException("a posted task", "unknown exception");
    }
}

// Polls `objects` (after an optional wake descriptor at index 0) once.
// Returns the index of a signalled object, kWaitTimeout, kWaitFailed, or
// kWaitDone when only the wake descriptor (or nothing) stirred.
int PollOnce(int wake_fd, std::initializer_list<Waitable*> objects, const Deadline& deadline) {
    std::vector<pollfd> fds;
    fds.reserve(objects.size() + 1);
    // The wake descriptor takes slot 0, so object i's result is at first_object + i.
    if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
    const std::size_t first_object = fds.size();
    for (Waitable* object : objects) {
        if (object == nullptr || object->WaitFd() < 0) return kWaitFailed;
        fds.push_back({object->WaitFd(), POLLIN, 0});
    }

    const int n = poll(fds.data(), fds.size(), RemainingMs(deadline));
    // An interrupted poll retries in the caller's loop with the time left recomputed.
    if (n < 0) return errno == EINTR ? kWaitDone : kWaitFailed;
    int index = 0;
    for (Waitable* object : objects) {
        const short revents = fds[first_object + index].revents;
        if (revents & (POLLNVAL | POLLERR)) return kWaitFailed;
        // POLLHUP counts as readable; when Consume says another waiter took the signal, the next
        // object is tried.
        if ((revents & (POLLIN | POLLHUP)) && object->Consume()) return index;
        ++index;
    }
    // Checked after the objects, so an object signalled right at the deadline still wins over a
    // timeout.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return kWaitTimeout;
    return kWaitDone;
}

// A wait on a thread that runs no dispatcher: nothing to pump.
int PlainWait(std::initializer_list<Waitable*> objects, const Deadline& deadline) {
    for (;;) {
        const int outcome = PollOnce(-1, objects, deadline);
        if (outcome != kWaitDone) return outcome;
    }
}

}  // namespace

// ---- DispatchQueue ---------------------------------------------------------

DispatchQueue::DispatchQueue(Dispatcher* owner)
    : owner_(owner), thread_signal_(std::make_shared<WakeSignal>()) {
    // Without a wake descriptor the queue starts ended, so Post, Send and Bind all refuse.
    if (!thread_signal_->ok()) {
        std::perror("velt-platform: dispatcher wake descriptor");
        thread_signal_.reset();
        ended_ = true;
        exit_code_ = kRunFailed;
    }
}

DispatchQueue::~DispatchQueue() = default;

bool DispatchQueue::Post(Task task, WorkOwner owner) {
    if (!task) return false;
    std::lock_guard lock(queue_mutex_);
    if (ended_) return false;
    posted_.push_back({std::move(task), owner});
    WakeOwner();
    return true;
}

bool DispatchQueue::Send(SentWork work, std::intptr_t* result, WorkOwner owner) {
    if (!work) return false;
    // Queuing from the loop thread and waiting would wait for ever, since only that thread runs
    // the queue.
    if (IsOnLoopThread()) return SendInline(work, result, owner);
    return SendAndWait(std::move(work), result, owner);
}

bool DispatchQueue::SendInline(const SentWork& work, std::intptr_t* result, WorkOwner owner) {
    {
        std::lock_guard lock(queue_mutex_);
        if (ended_) return false;
        // Counted as running even inline, so a Cancel of this owner from another thread waits for
        // it.
        MarkRunning(owner);
    }
    const auto outcome = RunSentWork(work);
    {
        std::lock_guard lock(queue_mutex_);
        MarkFinished(owner);
    }
    if (outcome && result) *result = *outcome;
    return outcome.has_value();
}

bool DispatchQueue::SendAndWait(SentWork work, std::intptr_t* result, WorkOwner owner) {
    const std::shared_ptr<DispatchQueue> own = t_current_queue;
    auto call = std::make_shared<SentCall>();
    call->work = std::move(work);
    call->owner = owner;
    if (own) call->reply_signal = own->thread_signal_;
    {
        std::lock_guard lock(queue_mutex_);
        if (ended_) return false;
        sent_.push_back(call);
        // thread_signal_ wakes the loop thread if it is inside PumpUntil, itself waiting;
        // WakeOwner wakes the dispatcher's own loop.
        if (thread_signal_) thread_signal_->Signal();
        WakeOwner();
    }
    if (own) {
        // Keep running what others send to us, or two loops sending to
        // each other would wait for ever.
        own->PumpUntil({}, std::nullopt, [&call] { return call->IsFinished(); });
    } else {
        std::unique_lock lock(call->state_mutex);
        call->finished_cv.wait(lock, [&call] { return call->finished; });
    }
    // Under the lock, as Finish may still be writing result from the loop thread.
    std::lock_guard lock(call->state_mutex);
    if (call->result && result) *result = *call->result;
    return call->result.has_value();
}

void DispatchQueue::Cancel(WorkOwner owner) {
    if (owner == kNoOwner) return;
    std::vector<std::shared_ptr<SentCall>> dropped_calls;
    std::vector<PostedTask> dropped_tasks;
    bool must_wait = false;
    {
        std::lock_guard lock(queue_mutex_);
        for (auto it = sent_.begin(); it != sent_.end();) {
            if ((*it)->owner != owner) {
                ++it;
                continue;
            }
            dropped_calls.push_back(std::move(*it));
            it = sent_.erase(it);
        }
        for (auto it = posted_.begin(); it != posted_.end();) {
            if (it->owner != owner) {
                ++it;
                continue;
            }
            dropped_tasks.push_back(std::move(*it));
            it = posted_.erase(it);
        }
        // On the loop thread the running work is up this thread's own stack, so waiting for it
        // could never end.
        must_wait = running_owners_.count(owner) != 0 && loop_thread_ != std::this_thread::get_id();
    }
    // Dropped work is released and the senders freed outside queue_mutex_, so nothing a capture
    // does on destruction runs under that lock.
    for (auto& call : dropped_calls) {
        call->work = nullptr;
        call->Finish(std::nullopt);
    }
    dropped_tasks.clear();
    if (!must_wait) return;

    const std::shared_ptr<DispatchQueue> own = t_current_queue;
    if (!own) {
        std::unique_lock lock(queue_mutex_);
        owner_idle_.wait(lock, [&] { return running_owners_.count(owner) == 0; });
        return;
    }
    {
        std::lock_guard lock(queue_mutex_);
        // MarkFinished signals every registered waiter, waking this thread's poll when the owner
        // goes idle.
        idle_waiters_.push_back(own->thread_signal_);
    }
    own->PumpUntil({}, std::nullopt, [&] { return !IsRunning(owner); });
    std::lock_guard lock(queue_mutex_);
    const auto it = std::find(idle_waiters_.begin(), idle_waiters_.end(), own->thread_signal_);
    if (it != idle_waiters_.end()) idle_waiters_.erase(it);
}

bool DispatchQueue::IsOnLoopThread() const {
    std::lock_guard lock(queue_mutex_);
    return loop_thread_ == std::this_thread::get_id();
}

bool DispatchQueue::HasEnded() const {
    std::lock_guard lock(queue_mutex_);
    return ended_;
}

int DispatchQueue::exit_code() const {
    std::lock_guard lock(queue_mutex_);
    return exit_code_;
}

void DispatchQueue::End(int exit_code) {
    std::deque<std::shared_ptr<SentCall>> queued;
    std::vector<std::shared_ptr<SentCall>> running;
    std::deque<PostedTask> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        // A second End keeps the first exit code.
        if (ended_) return;
        ended_ = true;
        exit_code_ = exit_code;
        queued.swap(sent_);
        running = running_calls_;
        dropped.swap(posted_);
        WakeOwner();
        if (thread_signal_) thread_signal_->Signal();
    }
    for (auto& call : queued) {
        call->work = nullptr;
        call->Finish(std::nullopt);
    }
    // Work that is running finishes, but nobody waits for it any more.
    for (auto& call : running) call->Finish(std::nullopt);
}

void DispatchQueue::Detach() {
    std::lock_guard lock(queue_mutex_);
    // After this End's WakeOwner no longer calls into the Dispatcher.
    owner_ = nullptr;
}

bool DispatchQueue::Bind() {
    // A thread binds at most one queue, and a queue has at most one loop thread.
    if (t_current_queue) return false;
    {
        std::lock_guard lock(queue_mutex_);
        if (ended_ || loop_thread_ != std::thread::id()) return false;
        loop_thread_ = std::this_thread::get_id();
    }
    t_current_queue = shared_from_this();
    return true;
}

void DispatchQueue::Unbind() {
    {
        std::lock_guard lock(queue_mutex_);
        if (loop_thread_ != std::this_thread::get_id()) return;
        loop_thread_ = std::thread::id();
    }
    // Only the loop thread can unbind; the thread-local is cleared only when it names this queue.
    if (t_current_queue.get() == this) t_current_queue.reset();
}

bool DispatchQueue::RunPending() {
    std::size_t budget = 0;
    {
        std::lock_guard lock(queue_mutex_);
        // Example: three tasks queued, each posting one more: this round runs three, the new three
        // wait, and WakeOwner below asks for another round.
        budget = posted_.size();
    }
    // Tasks queued by the tasks of this round wait for the next one, so a
    // task that keeps posting cannot starve the caller's own event loop.
    for (;;) {
        // All sent work runs before each posted task, so a blocked sender waits at most one task.
        while (RunOneSent()) {
        }
        if (budget == 0 || !RunOnePosted()) break;
        --budget;
    }
    std::lock_guard lock(queue_mutex_);
    if (!ended_ && !posted_.empty()) WakeOwner();
    // False once ended, telling the caller's loop to stop.
    return !ended_;
}

bool DispatchQueue::RunOneSent() {
    std::shared_ptr<SentCall> call;
    SentWork work;
    {
        std::lock_guard lock(queue_mutex_);
        if (ended_ || sent_.empty()) return false;
        call = std::move(sent_.front());
        sent_.pop_front();
        // Taken out under the lock; running_calls_ lets End release the sender while the work
        // runs.
        work = std::move(call->work);
        running_calls_.push_back(call);
        MarkRunning(call->owner);
    }
    const auto outcome = RunSentWork(work);
    // The work and its captures go before MarkFinished, so a Cancel that waits for the owner
    // returns only after they are destroyed.
    work = nullptr;
    {
        std::lock_guard lock(queue_mutex_);
        running_calls_.erase(std::find(running_calls_.begin(), running_calls_.end(), call));
        MarkFinished(call->owner);
    }
    call->Finish(outcome);
    return true;
}

bool DispatchQueue::RunOnePosted() {
    PostedTask posted;
    {
        std::lock_guard lock(queue_mutex_);
        if (ended_ || posted_.empty()) return false;
        posted = std::move(posted_.front());
        posted_.pop_front();
        MarkRunning(posted.owner);
    }
    RunTask(posted.task);
    // As in RunOneSent: the task is destroyed before its owner counts as idle.
    posted.task = nullptr;
    std::lock_guard lock(queue_mutex_);
    MarkFinished(posted.owner);
    return true;
}

// Called with queue_mutex_ held; counts nest, so inline Sends within the owner's own running work
// give a count of 2.
void DispatchQueue::MarkRunning(WorkOwner owner) {
    if (owner != kNoOwner) ++running_owners_[owner];
}

void DispatchQueue::MarkFinished(WorkOwner owner) {
    if (owner == kNoOwner) return;
    const auto it = running_owners_.find(owner);
    // Only when the count reaches zero are the waiters in Cancel woken.
    if (it == running_owners_.end() || --it->second > 0) return;
    running_owners_.erase(it);
    owner_idle_.notify_all();
    for (auto& waiter : idle_waiters_) waiter->Signal();
}

bool DispatchQueue::IsRunning(WorkOwner owner) {
    std::lock_guard lock(queue_mutex_);
    return running_owners_.count(owner) != 0;
}

void DispatchQueue::WakeOwner() {
    if (owner_) owner_->Wake();
}

int DispatchQueue::PumpUntil(std::initializer_list<Waitable*> objects, Deadline deadline,
                             const std::function<bool()>& done) {
    for (;;) {
        // Drain first: a signal that comes after this is seen by the poll.
        thread_signal_->Drain();
        while (RunOneSent()) {
        }
        // done is checked after running sent work, which may be what finishes the awaited call.
        if (done && done()) return kWaitDone;
        const int outcome = PollOnce(thread_signal_->fd(), objects, deadline);
        if (outcome != kWaitDone) return outcome;
    }
}

// ---- Dispatcher ------------------------------------------------------------

std::shared_ptr<DispatchQueue> CurrentDispatchQueue() {
    return t_current_queue;
}

// The queue keeps a raw pointer back to this Dispatcher until Shutdown detaches it.
Dispatcher::Dispatcher() : queue_(new DispatchQueue(this)) {}

Dispatcher::~Dispatcher() {
    Shutdown();
}

void Dispatcher::Quit(int exit_code) {
    // Keeps the owner attached, so End's WakeOwner wakes the loop to see the end.
    queue_->End(exit_code);
}

void Dispatcher::Shutdown() {
    queue_->Detach();
    queue_->End(0);
}

int Dispatcher::WaitPumpingSent(std::initializer_list<Waitable*> objects, int timeout_ms) {
    // Nothing to wait for and no deadline would never return.
    if (objects.size() == 0 && timeout_ms < 0) return kWaitFailed;
    const Deadline deadline = DeadlineAfter(timeout_ms);
    const std::shared_ptr<DispatchQueue> own = t_current_queue;
    // A queue bound to this thread pumps sent work while waiting; a queue that failed to get its
    // wake descriptor falls back to a plain wait.
    if (own && own->thread_signal_) return own->PumpUntil(objects, deadline, {});
    return PlainWait(objects, deadline);
}

void Dispatcher::SleepPumpingSent(int ms) {
    if (ms < 0) return;
    // With no objects, PollOnce returns kWaitTimeout at the deadline; ms 0 still runs queued sent
    // work once.
    WaitPumpingSent({}, ms);
}

}  // namespace velt::platform
