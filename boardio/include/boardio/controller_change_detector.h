#pragma once

// Tells the controller when a board has been plugged in or unplugged: a
// thread watches udev (hidraw devices) and the virtual board folder and calls
// the callback once per board arrival (kDeviceArrival) and once per board
// removal (kDeviceRemoveComplete). Devices that are no CDU board are ignored.

#include <cstdint>
#include <memory>

#include "platform/owned_thread.h"

namespace velt::boardio {

inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;

// Runs on the detector thread; the result is ignored.
using DeviceChangeCallback = int (*)(std::uint32_t event, void* user_data);

class ControllerChangeDetector {
public:
    ControllerChangeDetector();
    ~ControllerChangeDetector();  // stops
    ControllerChangeDetector(const ControllerChangeDetector&) = delete;
    ControllerChangeDetector& operator=(const ControllerChangeDetector&) = delete;

    // Starts watching; notices of changes after Start returns are not missed.
    // A running detector is stopped first. A watch that cannot be set up is
    // left out (noted as a problem, see TakeProblems); the thread runs
    // anyway. Always 0.
    int Start(DeviceChangeCallback callback, void* user_data);
    // Ends the thread and waits for it; 0, also when nothing runs.
    int Stop();

    bool IsRunning() const { return thread_.Running(); }

private:
    class Watches;

    void Run(platform::Event& stop);

    DeviceChangeCallback callback_ = nullptr;
    void* user_data_ = nullptr;
    std::unique_ptr<Watches> watches_;
    // Last, so that it ends before what it uses goes.
    platform::OwnedThread thread_;
};

}  // namespace velt::boardio
