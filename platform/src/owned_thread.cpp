#include "platform/owned_thread.h"

#include <system_error>

namespace velt::platform {

OwnedThread::~OwnedThread() {
    Stop();
}

bool OwnedThread::Start(Body body, std::string* error) {
    if (thread_.joinable()) {
        if (error != nullptr) *error = "the thread is running already";
        return false;
    }
    if (stop_.WaitFd() < 0) {
        if (error != nullptr) *error = "no stop event";
        return false;
    }
    stop_.Reset();
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            running_id_.store(std::this_thread::get_id());
            try {
                body(stop_);
            } catch (...) {
                // A thread's end is its owner's business, never the process's.
            }
        });
    } catch (const std::system_error& failure) {
        if (error != nullptr) *error = std::string("no thread: ") + failure.what();
        return false;
    }
    return true;
}

void OwnedThread::RequestStop() {
    stop_.Set();
}

void OwnedThread::Join() {
    // The thread itself must not look at thread_: its owner may still be
    // storing it.
    if (IsCurrentThread()) return;
    if (thread_.joinable()) {
        thread_.join();
        running_id_.store(std::thread::id());
    }
}

void OwnedThread::Stop() {
    RequestStop();
    Join();
}

}  // namespace velt::platform
