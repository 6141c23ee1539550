#pragma once

// A thread together with the event that asks it to stop. The owner starts it
// and the destructor asks it to stop and joins it, so an object that holds an
// OwnedThread member never outlives the thread that works on it (declare the
// member last, so that it goes first).

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/named_objects.h"

namespace velt::platform {

class OwnedThread {
public:
    // The thread's body. It returns when `stop` is set; it may poll
    // stop.WaitFd() or call stop.Wait() beside its own waits.
    using Body = std::function<void(Event& stop)>;

    OwnedThread() = default;
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Starts `body` with a cleared stop event. False when a thread of this
    // owner still runs or none can be started (`error` says why). Exceptions
    // that leave `body` are caught and dropped: they never end the process.
    bool Start(Body body, std::string* error = nullptr);
    // Sets the stop event; the thread sees it at its next wait.
    void RequestStop();
    // Waits for the thread to end. Does nothing when none was started or
    // when called on the thread itself (it cannot wait for itself).
    void Join();
    // RequestStop, then Join.
    void Stop();

    bool Running() const { return thread_.joinable(); }
    bool IsCurrentThread() const { return running_id_.load() == std::this_thread::get_id(); }
    bool StopRequested() const { return stop_.IsSet(); }
    Event& StopEvent() { return stop_; }

private:
    Event stop_{EventReset::kManual};
    // Set by the thread itself, so that it knows itself before the
    // std::thread handle has reached the owner.
    std::atomic<std::thread::id> running_id_{};
    std::thread thread_;
};

}  // namespace velt::platform
