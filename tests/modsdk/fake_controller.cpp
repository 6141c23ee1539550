/*
 * Stands in for the controller's window. The constructor registers the set-LED message id, creates
 * a message window on a private EventLoop and starts a thread that runs that loop, so OnMessage
 * always runs on that thread. OnMessage records each matching request under mutex_, wakes
 * WaitForRequests and returns the answer last stored by SetAnswer. Test threads read the requests
 * through requests() or wait for them.
 */
#include "fake_controller.h"

#include <chrono>
#include <utility>

namespace velt::test {

FakeController::FakeController(std::string caption, std::string class_name)
    : set_led_(platform::RegisterWindowMessage(velt::module::kSetLedMessage)) {
    window_ = platform::CreateMessageWindow(
        loop_, std::move(class_name), std::move(caption),
        [this](platform::MessageId message, platform::WParam wparam, platform::LParam lparam) {
            return OnMessage(message, wparam, lparam);
        });
    thread_ = std::thread([this] { loop_.Run(); });
}

// The window is destroyed before the loop is told to quit, and the thread is joined last so the
// loop never outlives the members it uses.
FakeController::~FakeController() {
    platform::DestroyMessageWindow(window_);
    loop_.Quit(0);
    thread_.join();
}

platform::LResult FakeController::OnMessage(platform::MessageId message, platform::WParam wparam,
                                            platform::LParam lparam) {
    // Messages other than the set-LED one get 0 and are never recorded or counted.
    if (message != set_led_) return 0;
    std::lock_guard lock(mutex_);
    requests_.push_back({wparam, lparam});
    request_arrived_.notify_all();
    // Read under the same lock as SetAnswer, so each request gets either the old answer or the new
    // one, never a torn value.
    return answer_;
}

void FakeController::SetAnswer(platform::LResult answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
}

std::vector<LedRequest> FakeController::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeController::WaitForRequests(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Waits at most five seconds. It returns false if fewer than count requests have arrived by
    // then, and true at once if they are already there.
    return request_arrived_.wait_for(lock, std::chrono::seconds(5),
                                     [&] { return requests_.size() >= count; });
}

bool FakeController::Post(std::function<void()> task) {
    return loop_.Post(std::move(task));
}

void FakeController::Quit() {
    loop_.Quit(0);
}

}  // namespace velt::test
