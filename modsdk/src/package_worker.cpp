#include "modsdk/package_worker.h"

#include <string>

#include "common/module_interface.h"
#include "modsdk/pumping_wait.h"
#include "platform/message_windows.h"

namespace {

using velt::platform::Event;

// After this long the stopper notes in the log that it is still waiting.
constexpr int kStopNoticeMs = 5000;

// lParam of an LED request: the LED number in the low 16 bits and the state
// in the high 16 bits of a 32-bit value.
velt::platform::LParam LedRequestLParam(int32_t led, int32_t state) {
    const uint32_t low = static_cast<uint32_t>(led) & 0xFFFFu;
    const uint32_t high = static_cast<uint32_t>(state) & 0xFFFFu;
    return static_cast<velt::platform::LParam>((high << 16) | low);
}

// The module may be freed (dlclose) while this thread runs, and the thread
// that frees it then waits for this one while it holds the loader's lock.
// So this thread must never need that lock. Loading libraries and looking
// up symbols happen on the caller's thread (Level-D Connect), and modules
// are loaded with every symbol bound up front; what is left is the C
// runtime's registration of per-thread destructors, which takes the lock on
// a thread's first use of per-thread state: the platform's dispatcher slot,
// which every SendMessage reads. Touch it now, before EnableThread returns,
// while nobody can be unloading us.
void SettleThreadState() {
    velt::modsdk::WaitPumpingSent({}, 0);
}

}  // namespace

CPackageWorker::CPackageWorker(int32_t usage, int32_t device_id)
    : timer_(velt::modsdk::CurrentPollTimer()), usage_(usage), device_id_(device_id) {}

CPackageWorker::~CPackageWorker() {
    EnableThread(0, 0);
}

uint8_t CPackageWorker::EnableThread(uint8_t on, int32_t argument) {
    if (on != 0) {
        if (running_ != 0) return 0;
        thread_argument_ = argument;
        StartThread();
        // Set even when no thread could be started: such a worker never
        // polls, but reads as running until it is stopped.
        running_ = 1;
        return 1;
    }
    if (running_ == 0) return 0;
    StopThread();
    running_ = 0;
    return 1;
}

void CPackageWorker::StartThread() {
    if (thread_ended_.WaitFd() < 0) {
        WriteLog(1, "CPackageWorker::EnableThread", "Unable to create the stop event\n");
        return;
    }
    thread_ended_.Reset();
    StartSignal started;
    std::string error;
    if (!thread_.Start([this, &started](Event& stop) { ThreadMain(started, stop); }, &error)) {
        WriteLog(1, "CPackageWorker::EnableThread", "Unable to start the worker thread: %s\n",
                 error.c_str());
        return;
    }
    std::unique_lock lock(started.mutex);
    started.cv.wait(lock, [&started] { return started.done; });
}

void CPackageWorker::StopThread() {
    if (!thread_.Running()) return;
    thread_.RequestStop();
    // The thread may be blocked in an LED request to the window whose
    // thread is stopping us: waiting while running what is sent to us
    // lets that request through, and the thread then sees the stop.
    if (velt::modsdk::WaitPumpingSent({&thread_ended_}, kStopNoticeMs) != 0) {
        WriteLog(1, "CPackageWorker::StopThread",
                 "The thread of device %d has not stopped after %d ms; still waiting\n", device_id_,
                 kStopNoticeMs);
        velt::modsdk::WaitPumpingSent({&thread_ended_}, velt::platform::kInfinite);
    }
    // The thread has left Poll; the join waits only for its last
    // instructions, which are still our libraries' code.
    thread_.Join();
}

void CPackageWorker::ThreadMain(StartSignal& started, Event& stop) {
    SettleThreadState();
    {
        // Under the lock: EnableThread's `started` may be gone once it is released.
        std::lock_guard lock(started.mutex);
        started.done = true;
        started.cv.notify_all();
    }
    if (!timer_->WaitForStop(stop, kFirstPollDelayMs)) {
        do {
            PollOnce();
        } while (!timer_->WaitForStop(stop, kPollPeriodMs));
    }
    thread_ended_.Set();
}

void CPackageWorker::PollOnce() {
    try {
        Poll(thread_argument_);
    } catch (...) {
        // A failing poll is dropped; the next one comes as usual.
    }
}

void CPackageWorker::Poll(int32_t /*argument*/) {}

uint8_t CPackageWorker::SendLEDRequest(int32_t led, int32_t state) {
    namespace platform = velt::platform;
    // Looked up on every request: the controller may have restarted.
    const platform::WindowHandle window = platform::FindMessageWindow(
        velt::module::kControllerWindowClass, velt::module::kControllerWindowCaption);
    if (window == platform::kNoWindow) {
        WriteLog(1, "CPackageWorker", "Unable to locate the VELT-Pultrix window.\n");
        return 0;
    }
    const platform::MessageId message =
        platform::RegisterWindowMessage(velt::module::kSetLedMessage);
    if (message == 0) return 0;
    platform::LResult answer = 0;
    const auto wparam = static_cast<platform::WParam>(static_cast<uint32_t>(device_id_));
    if (!platform::SendMessage(window, message, wparam, LedRequestLParam(led, state), &answer)) {
        return 0;
    }
    return answer == 1 ? 1 : 0;
}
