#pragma once

// The window thread's dispatcher in the desktop program: Qt's main thread.
// Work sent from other threads runs from Qt's event loop, so it also runs
// while a modal dialog or message box spins a nested loop; its sender waits.

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/dispatcher.h"

class QObject;

namespace velt::ui {

class QtDispatcher final : public velt::platform::Dispatcher {
public:
    // On the thread that runs the QCoreApplication, after it exists.
    QtDispatcher();
    ~QtDispatcher() override;

    // False when the loop could not bind to this thread (it runs another).
    bool IsBound() const { return bound_; }
    // Runs the application's event loop until Quit() (from any thread) and
    // returns the code given to it. Quit() ends every nested loop too.
    int Run();

protected:
    void Wake() override;

private:
    class Receiver;
    void RunWork();

    std::unique_ptr<Receiver> receiver_;
    // Orders each wake event's making (any thread) before its reading and
    // freeing (window thread). Qt's event queue does that too, but its
    // locks are invisible to ThreadSanitizer, which then reports a race.
    std::mutex event_handover_mutex_;
    // Set while a wake event is on its way, so a burst of work posts one.
    std::atomic<bool> wake_pending_{false};
    bool bound_ = false;
};

}  // namespace velt::ui
