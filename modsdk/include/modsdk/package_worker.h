#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/log_writer.h"
#include "modsdk/poll_timer.h"
#include "platform/named_objects.h"
#include "platform/owned_thread.h"

// The base of the per-board workers: the board's usage and device id, its
// own log writer, a thread that calls Poll four times a second, and LED
// requests to the controller's window.
//
// A derived worker starts the thread with EnableThread(1, 0) as the last
// step of its constructor and stops it (EnableThread(0, 0)) as the first
// step of its destructor, before anything Poll uses goes. EnableThread and
// the destructor are called by the worker's owner, one call at a time, and
// never from the worker's own thread.
class CPackageWorker : public CPackageLogger {
public:
    CPackageWorker(int32_t usage, int32_t device_id);
    // Stops the thread if it still runs.
    ~CPackageWorker() override;
    CPackageWorker(const CPackageWorker&) = delete;
    CPackageWorker& operator=(const CPackageWorker&) = delete;

    // on 1: starts the thread (first Poll after 500 ms, then every 250 ms)
    // with `argument` for Poll; 0 when it runs already, else 1. on 0: stops
    // it and waits until it has ended; 0 when it was not running, else 1.
    uint8_t EnableThread(uint8_t on, int32_t argument);

    // Asks the controller to set `led` of this worker's device to `state`
    // and waits until it has been handled. 1 when the controller answered
    // 1, else 0 (also when there is no controller window: the request is
    // then dropped and logged).
    uint8_t SendLEDRequest(int32_t led, int32_t state);

    int32_t usage() const { return usage_; }
    int32_t device_id() const { return device_id_; }
    bool running() const { return running_ != 0; }

    static constexpr int kFirstPollDelayMs = 500;
    static constexpr int kPollPeriodMs = 250;

protected:
    // The periodic operation, on the worker's thread. Whatever it throws is
    // dropped and the thread goes on.
    virtual void Poll(int32_t argument);

private:
    // The thread tells EnableThread that it is ready.
    struct StartSignal {
        std::mutex mutex;  // guards done
        std::condition_variable cv;
        bool done = false;
    };

    void StartThread();
    void StopThread();
    void ThreadMain(StartSignal& started, velt::platform::Event& stop);
    void PollOnce();

    const std::shared_ptr<velt::modsdk::PollTimer> timer_;
    uint8_t running_ = 0;
    int32_t thread_argument_ = 0;
    const int32_t usage_;
    const int32_t device_id_;
    // Set by the thread as it leaves its loop: the stopper waits for it while
    // running sent requests, and joins only then.
    velt::platform::Event thread_ended_{velt::platform::EventReset::kManual};
    velt::platform::OwnedThread thread_;  // last: stopped first
};
