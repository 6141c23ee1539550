#pragma once

// What the X11 tests share: the private Xvfb (test_support), the recording
// client, and lock keys set as a user's keyboard would set them.

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/x11_display.h"
#include "test_support/child_process.h"
#include "test_support/private_x_server.h"

namespace velt::test {

// One key event as the recording client saw it.
struct RecordedKey {
    bool press = false;
    std::string keysym;
    unsigned state = 0;
    bool sent = false;
};

std::string Describe(const RecordedKey& key);
std::vector<std::string> Describe(const std::vector<RecordedKey>& keys);

// The recording client (key_recorder) on $DISPLAY.
class KeyRecorder {
public:
    explicit KeyRecorder(std::vector<std::string> args = {});
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    bool Ready() const { return window_ != platform::x11::kNoWindow; }
    platform::x11::WindowId window() const { return window_; }
    // Every key event received since the last call.
    std::vector<RecordedKey> Take();
    bool Focus();
    // Ends the client: its window is gone.
    void Quit();

private:
    std::unique_ptr<ChildProcess> process_;
    platform::x11::WindowId window_ = platform::x11::kNoWindow;
};

// Locks or unlocks Caps and Num Lock (modifiers) or sets the Scroll Lock
// indicator, on $DISPLAY. False when the server refused.
bool SetLockKey(platform::x11::LockKey key, bool on);

}  // namespace velt::test
