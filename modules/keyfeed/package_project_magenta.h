#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "keyfeed/send_text.h"
#include "modsdk/package_worker.h"
#include "platform/x11/x11_display.h"

// The worker of the keystroke modules, one per board in service. A key
// press types the switch's script: in window mode as key events to the
// avionics program's CDU window (found by class and title), in no-window
// mode as synthesised input to the focused window. Its thread turns the
// lock keys' toggle states into LED requests.
//
// Variants fill the key table, titles, classes and skip flags in their
// constructors; whoever makes a worker calls StartMonitor once it is
// complete (MakeKeyfeedWorker does both), and every variant's destructor
// calls StopMonitor first.
class CPackageProjectMagenta : public CPackageWorker {
public:
    using WindowId = velt::platform::x11::WindowId;

    CPackageProjectMagenta(int32_t usage, int32_t device_id);
    ~CPackageProjectMagenta() override;

    // On the board's key-reporting thread.
    void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction);
    void CheckGetCDUWindow(int32_t device_id);
    // 1 to go on looking, 0 when `window` is the CDU window (it is stored).
    static int EnumWindowsForCDUProc(const velt::platform::x11::TopLevelWindow& window,
                                     CPackageProjectMagenta* worker);
    // The new state of a lock key when it changed since the last look, else -1.
    int32_t ProcessOutput(int32_t virtual_key);

    // Class<usage>= and Title<usage>= of `section` in the settings file
    // replace the built-in class and title of this worker's usage.
    void UseWindowOverrides(const std::string& settings_file, const std::string& section);

    void StartMonitor();
    void StopMonitor();

    WindowId cdu_window() const { return cdu_window_; }
    const std::map<int32_t, std::string>& key_table() const { return key_table_; }
    const std::array<uint8_t, 5>& led_skip() const { return led_skip_; }
    uint8_t no_window() const { return no_window_; }
    std::string WindowTitle(int32_t usage) const;
    std::string WindowClass(int32_t usage) const;

    // The engine's waits (tests count them instead).
    void SetSleep(CSendText::Sleep sleep) { sleep_ = std::move(sleep); }

    static constexpr int32_t kCapsLockKey = 20;
    static constexpr int32_t kNumLockKey = 144;
    static constexpr int32_t kScrollLockKey = 145;

protected:
    virtual void FillKeyTable();
    void Poll(int32_t argument) override;

    std::map<int32_t, int32_t> lock_states_;
    std::map<int32_t, std::string> key_table_;
    WindowId cdu_window_ = velt::platform::x11::kNoWindow;
    std::array<uint8_t, 5> led_skip_{1, 1, 1, 1, 1};
    std::map<int32_t, std::string> window_titles_;
    std::map<int32_t, std::string> window_classes_;
    uint8_t no_window_ = 0;

private:
    void PollLockKey(int led, int32_t virtual_key);
    void RequestOnce(int32_t done_key, int32_t led);

    velt::platform::x11::X11Display display_;
    CSendText::Sleep sleep_ = CSendText::RealSleep;
};

// A worker of variant T, complete and with its thread running.
template <typename T, typename... Args>
std::unique_ptr<T> MakeKeyfeedWorker(Args&&... args) {
    auto worker = std::make_unique<T>(std::forward<Args>(args)...);
    worker->StartMonitor();
    return worker;
}
