#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/module_interface.h"
#include "platform/event_loop.h"
#include "platform/message_windows.h"

namespace velt::test {

// One LED request as the controller's window received it.
struct LedRequest {
    platform::WParam wparam;
    platform::LParam lparam;
    int32_t device() const { return static_cast<int32_t>(wparam); }
    int32_t led() const { return static_cast<int32_t>(lparam & 0xFFFF); }
    int32_t state() const { return static_cast<int32_t>(static_cast<uint32_t>(lparam) >> 16); }
};

// Plays the controller's window: an EventLoop on a thread of its own with a
// message window that records every "VELT-CDU-SETLED" request and answers it.
class FakeController {
public:
    explicit FakeController(std::string caption = velt::module::kControllerWindowCaption,
                            std::string class_name = velt::module::kControllerWindowClass);
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    void SetAnswer(platform::LResult answer);
    std::vector<LedRequest> requests() const;
    bool WaitForRequests(std::size_t count);

    // Runs `task` on the window thread later, as the controller's own work.
    bool Post(std::function<void()> task);
    // Ends the window thread's loop, as a controller that shuts down.
    void Quit();

private:
    platform::LResult OnMessage(platform::MessageId message, platform::WParam wparam,
                                platform::LParam lparam);

    const platform::MessageId set_led_;
    platform::EventLoop loop_;
    platform::WindowHandle window_ = platform::kNoWindow;
    mutable std::mutex mutex_;  // guards answer_ and requests_
    std::condition_variable request_arrived_;
    platform::LResult answer_ = 0;
    std::vector<LedRequest> requests_;
    std::thread thread_;
};

}  // namespace velt::test
