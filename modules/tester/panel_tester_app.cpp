#include "tester/panel_tester_app.h"

#include <QApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <vector>

#include "common/module_interface.h"
#include "modsdk/pumping_wait.h"
#include "platform/message_box.h"
#include "tester/cdu_dlg.h"
#include "tester/tester_messages.h"

namespace {

int64_t SystemWallClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The window thread keeps running work sent to it while it pauses.
void PumpingPause(int ms) {
    velt::modsdk::WaitPumpingSent({}, ms);
}

// Widgets can be made only on the thread of a QApplication: never in
// velt-cdu --headless, never on a board thread.
bool OnGuiThread() {
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace

CPanelTesterApp::CPanelTesterApp() : CPanelTesterApp(SystemWallClock, PumpingPause) {}

CPanelTesterApp::CPanelTesterApp(WallClock clock, Pause pause)
    : CPackageApp("Pultrix Test Module", {"CDU 1", "CDU 2", "CDU 3"}),
      clock_(std::move(clock)),
      pause_(std::move(pause)) {
    tester::ReportRequestMessage();  // registered when the library loads
}

CPanelTesterApp::~CPanelTesterApp() {
    DestroyWindows();
}

void CPanelTesterApp::DestroyWindows() {
    std::map<int32_t, Entry> devices;
    {
        std::lock_guard lock(device_table_mutex_);
        devices.swap(devices_);
    }
    const bool can_delete = OnGuiThread();
    for (auto& [device_id, entry] : devices) {
        velt::platform::DestroyMessageWindow(entry.message_window);
        // Off the GUI thread (or after the QApplication) a widget cannot be
        // deleted safely; leaving it is the lesser harm.
        if (can_delete) delete entry.window;
        pause_(kShutdownPauseMs);
    }
}

int32_t CPanelTesterApp::Initialize(int32_t usage, int32_t device_id) {
    if (usage == velt::module::kWholeModule) return velt::module::kResultOk;
    if (usage < 0 || usage > usage_count()) return velt::module::kResultInvalidDevice;
    {
        std::lock_guard lock(device_table_mutex_);
        if (devices_.count(device_id) != 0) return velt::module::kResultOk;
    }
    if (CreateWindow(usage, device_id)) return velt::module::kResultOk;
    velt::platform::ShowMessageBox("Unable to create test module dialog", "PanelTester",
                                   velt::platform::MessageBoxIcon::kError,
                                   velt::platform::MessageBoxButtons::kOk);
    return velt::module::kResultInvalidDevice;
}

bool CPanelTesterApp::CreateWindow(int32_t usage, int32_t device_id) {
    if (!OnGuiThread()) return false;
    auto* window = new CCDUDlg(usage, device_id, switch_errors_);
    if (!window->Create()) {
        delete window;
        return false;
    }
    window->show();
    std::lock_guard lock(device_table_mutex_);
    devices_[device_id] = Entry{window, window->message_window()};
    return true;
}

int32_t CPanelTesterApp::Uninitialize(int32_t device_id) {
    if (device_id == velt::module::kWholeModule) return velt::module::kResultOk;
    Entry entry;
    {
        std::lock_guard lock(device_table_mutex_);
        const auto it = devices_.find(device_id);
        if (it == devices_.end()) return velt::module::kResultInvalidDevice;
        entry = it->second;
        devices_.erase(it);
    }
    // The window's destructor destroys its message window first: a press
    // handed over meanwhile is dropped, never run on a freed window.
    delete entry.window;
    return velt::module::kResultOk;
}

velt::platform::WindowHandle CPanelTesterApp::MessageWindowOf(int32_t device_id) const {
    std::lock_guard lock(device_table_mutex_);
    const auto it = devices_.find(device_id);
    return it == devices_.end() ? velt::platform::kNoWindow : it->second.message_window;
}

void CPanelTesterApp::ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) {
    if (direction != velt::module::kPressed) return;
    // Switch 0 opens a complete report of a "331A" board: no key was pressed.
    if (switch_number == velt::module::kReportMarkerSwitch) return;
    const auto window = MessageWindowOf(device_id);
    if (window == velt::platform::kNoWindow) return;
    const int64_t now = clock_();
    velt::platform::PostMessage(window, tester::kKeyPressMessage,
                                static_cast<velt::platform::WParam>(switch_number),
                                static_cast<velt::platform::LParam>(now));
}

void CPanelTesterApp::ProcessBrightness(int32_t device_id, int32_t level) {
    const auto window = MessageWindowOf(device_id);
    if (window == velt::platform::kNoWindow) return;
    velt::platform::PostMessage(window, tester::kBrightnessMessage,
                                static_cast<velt::platform::WParam>(static_cast<intptr_t>(level)),
                                0);
}

CCDUDlg* CPanelTesterApp::Window(int32_t device_id) const {
    std::lock_guard lock(device_table_mutex_);
    const auto it = devices_.find(device_id);
    return it == devices_.end() ? nullptr : it->second.window;
}
