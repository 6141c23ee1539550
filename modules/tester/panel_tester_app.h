#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "modsdk/package_app.h"
#include "platform/message_windows.h"
#include "tester/switch_error_record.h"

class CCDUDlg;

// The test module: one test window per device in service. Initialize,
// Uninitialize and the library's end run on the window thread (the Qt GUI
// thread); ProcessInput and ProcessBrightness come on board threads and are
// handed to the window's thread through its message window.
class CPanelTesterApp : public CPackageApp {
public:
    // Milliseconds since the epoch, read on the board thread at the press.
    using WallClock = std::function<int64_t()>;
    // The pause between windows at the library's end.
    using Pause = std::function<void(int ms)>;

    CPanelTesterApp();
    CPanelTesterApp(WallClock clock, Pause pause);
    // The library's end: every window still open is destroyed, 50 ms apart.
    ~CPanelTesterApp() override;

    int32_t Initialize(int32_t usage, int32_t device_id) override;
    int32_t Uninitialize(int32_t device_id) override;
    void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) override;
    void ProcessBrightness(int32_t device_id, int32_t level);

    // The device's window, or null; for the window thread.
    CCDUDlg* Window(int32_t device_id) const;

    static constexpr int kShutdownPauseMs = 50;

private:
    struct Entry {
        CCDUDlg* window = nullptr;
        velt::platform::WindowHandle message_window = velt::platform::kNoWindow;
    };

    bool CreateWindow(int32_t usage, int32_t device_id);
    velt::platform::WindowHandle MessageWindowOf(int32_t device_id) const;
    void DestroyWindows();

    WallClock clock_;
    Pause pause_;
    // Shared by every window; used on the window thread only.
    SwitchErrorRecord switch_errors_;
    // Guards devices_: board threads look windows up while the window thread
    // adds and removes them.
    mutable std::mutex device_table_mutex_;
    std::map<int32_t, Entry> devices_;
};
