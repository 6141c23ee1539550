#include <exception>
#include <string>

#include "boardio/board_info.h"
#include "boardio/cpinfusion_controller.h"
#include "boardio/lighting_chip.h"
#include "boardio/pinfusion_controllers.h"
#include "common/module_interface.h"
#include "core/main_dialog.h"
#include "platform/dispatcher.h"

using velt::boardio::CpinFUSIONController;
using velt::boardio::CpinFUSIONControllers;
using velt::platform::Event;
using velt::platform::EventReset;

namespace {

constexpr const char* kDeviceChangedMessage = "{74596F8F-5821-4fc2-89CD-2AD4F1863AA2}";
constexpr const char* kType331A = "331A";
constexpr int kBrightnessStopWaitMs = 5000;
constexpr int kLoadDelayStepMs = 500;

}  // namespace

DestroyNotice::~DestroyNotice() {
    log_.WriteLog(0, "CVELTCDUDlg::~CVELTCDUDlg", "Dialog destroyed, cleaning up resources\n");
}

bool CVELTCDUDlg::OnInitDialog() {
    SetupFilePaths();
    ApplyLoggingSetting();
    WaitLoadDelay();
    if (StartUpCancelled()) {
        return false;
    }
    if (m_detector.Start(&CVELTCDUDlg::DeviceChange_NotifyProc, this) != 0) {
        m_log.WriteLog(1, "CVELTCDUDlg::OnInitDialog", "Unable to watch for board changes\n");
    }
    OpenBoards();
    return true;
}

void CVELTCDUDlg::OnDestroy() {
    CloseBoards();
    UnloadExternalModule();
    m_detector.Stop();
    m_boards.clear();
    m_assignments.clear();
    if (m_collection) {
        m_collection->CloseAll();
    }
}

void CVELTCDUDlg::WaitLoadDelay() {
    const int32_t delay = m_settingsFile.ReadInteger(velt::settings::kConfigurationSection,
                                                     velt::settings::kDelayKey, 0);
    for (int64_t step = 0; step < 2 * static_cast<int64_t>(delay) && !StartUpCancelled(); ++step) {
        if (step % 2 == 0 && m_view != nullptr) {
            m_view->ShowStatus("start-up delay: " + std::to_string(delay - step / 2) + " s left");
        }
        if (m_dispatcher != nullptr) {
            m_dispatcher->SleepPumpingSent(kLoadDelayStepMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLoadDelayStepMs));
        }
    }
}

bool CVELTCDUDlg::StartUpCancelled() const {
    return m_stopRequested.load() || (m_dispatcher != nullptr && m_dispatcher->HasEnded());
}

int CVELTCDUDlg::DeviceChange_NotifyProc(uint32_t event, void* context) {
    if ((event == velt::boardio::kDeviceArrival || event == velt::boardio::kDeviceRemoveComplete) &&
        context != nullptr) {
        static_cast<CVELTCDUDlg*>(context)->QueueBoardChange();
    }
    return 1;
}

void CVELTCDUDlg::QueueBoardChange() {
    if (m_boardChangeQueued.exchange(true)) {
        return;  // the queued reopen will see this change too
    }
    if (!velt::platform::PostMessage(
            m_window, velt::platform::RegisterWindowMessage(kDeviceChangedMessage), 0, 0)) {
        m_boardChangeQueued.store(false);
    }
}

int32_t CVELTCDUDlg::OnDeviceChanged() {
    // From here on a change may come too late for this reopen to see it: it
    // queues another.
    m_boardChangeQueued.store(false);
    if (m_stopRequested.load()) {
        return 0;  // the stop closes the boards; a reopen would only delay it
    }
    if (m_nestedCalls > 0) {
        // A dialog opened from inside a load: end it, and reopen once the
        // calls above us have unwound.
        m_reopenPending = true;
        if (m_view != nullptr) {
            m_view->CancelConfigurationDialog();
        }
        return 0;
    }
    if (m_configDialog != nullptr && m_view != nullptr) {
        m_view->CancelConfigurationDialog();
    }
    CloseBoards();
    if (!m_stopRequested.load()) {
        OpenBoards();
    }
    return 0;
}

void CVELTCDUDlg::EnterNestedCall() { ++m_nestedCalls; }

void CVELTCDUDlg::LeaveNestedCall() {
    if (--m_nestedCalls == 0 && m_reopenPending) {
        m_reopenPending = false;
        QueueBoardChange();
    }
}

void CVELTCDUDlg::OpenBoards() {
    NestedCall nested(*this);
    try {
        OpenBoardsUnguarded();
    } catch (const std::exception& error) {
        m_log.WriteLog(3, "CVELTCDUDlg::OpenBoards", "Board layer failure: %s\n", error.what());
    }
}

void CVELTCDUDlg::OpenBoardsUnguarded() {
    UnloadExternalModule();
    m_boards.clear();
    m_assignments.clear();
    m_ledStates.clear();
    m_outputsOff = false;
    if (!m_collection) {
        m_collection = std::make_unique<CpinFUSIONControllers>(CpinFUSIONController::Factory());
    }
    if (m_collection->IsOpen()) {
        m_collection->CloseAll();
    }
    const bool opened = m_collection->OpenAll();
    // The board layer keeps its problems (the detector's too) for us to tell.
    for (const std::string& problem : velt::boardio::TakeProblems()) {
        m_log.WriteLog(1, "CVELTCDUDlg::OpenBoards", "%s\n", problem.c_str());
        if (m_view != nullptr) {
            m_view->ShowStatus(problem);
        }
    }
    if (!opened || !m_collection->IsOpen()) {
        return;
    }
    for (const auto& [key, controller] :
         velt::boardio::FindByTypes(*m_collection, {"3302", kType331A})) {
        // One board that fails is left out; the others are still opened.
        try {
            AddBoardEntry(key, controller);
        } catch (const std::exception& error) {
            m_boards.erase(key);
            ReportBoardFailure(key, "left out", error);
        }
    }
    LoadExternalModule();
    for (auto& [key, entry] : m_boards) {
        if (entry.controller == nullptr) {
            continue;
        }
        try {
            StartReporting(key, entry);
        } catch (const std::exception& error) {
            ReportBoardFailure(key, "not reporting", error);
        }
    }
}

void CVELTCDUDlg::AddBoardEntry(const std::string& key, CpinFUSIONController* controller) {
    if (controller->IsLocked() || controller->Lock() != 0) {
        return;
    }
    BoardEntry& entry = m_boards[key];
    entry.controller = controller;
    controller->GetBoardTypeText(&entry.board_type);
    entry.owner = this;
}

void CVELTCDUDlg::ReportBoardFailure(const std::string& key, const char* outcome,
                                     const std::exception& error) {
    m_log.WriteLog(3, "CVELTCDUDlg::OpenBoards", "Board %s %s: %s\n", key.c_str(), outcome,
                   error.what());
    if (m_view != nullptr) {
        m_view->ShowStatus("board " + key + " " + outcome + ": " + error.what());
    }
}

void CVELTCDUDlg::StartReporting(const std::string& key, BoardEntry& entry) {
    (void)key;
    CpinFUSIONController& board = *entry.controller;
    if (entry.board_type == kType331A) {
        board.EnableKeyMatrix(true, &CVELTCDUDlg::SwitchEvent_NotifyProc, this, true);
        board.EnableLEDMatrix(true);
        board.EnableI2C(true);
        entry.stop_event = std::make_unique<Event>(EventReset::kManual);
        entry.thread_ended = std::make_unique<Event>(EventReset::kManual);
        entry.brightness_thread = std::thread(&CVELTCDUDlg::BrightnessThreadProc, &entry);
    } else {
        board.EnableKeyMatrix(true, &CVELTCDUDlg::KeyMatrix_NotifyProc, this, true);
    }
}

void CVELTCDUDlg::CloseBoards() {
    // Board threads may be inside the module, blocked on a request to this
    // thread; let them finish before their readers are joined below.
    const auto targets = m_moduleGate.Current();
    m_moduleGate.SetModule(nullptr, m_dispatcher);
    // Before the first board goes dark: the waits below run sent requests.
    m_outputsOff = true;
    for (auto& [key, entry] : m_boards) {
        if (entry.controller == nullptr) {
            continue;
        }
        entry.controller->EnableKeyMatrix(false);
        SwitchOutputsOff(entry);
        StopBrightnessThread(entry);
    }
    m_moduleGate.SetModule(targets.module, m_dispatcher);
}

void CVELTCDUDlg::SwitchOutputsOff(BoardEntry& entry) {
    CpinFUSIONController& board = *entry.controller;
    if (entry.board_type == kType331A) {
        board.EnableLEDMatrix(false);
        board.SetPortBit(0, 5, false);
        std::lock_guard<std::mutex> guard(entry.chip_lock);
        if (entry.chip) {
            entry.chip->SetChannel(0, 0);
        }
        board.EnableI2C(false);
        entry.chip.reset();
    } else {
        for (int pin = 0; pin < 8; ++pin) {
            board.SetPortBit(1, pin, false);
        }
        std::lock_guard<std::mutex> guard(entry.chip_lock);
        entry.chip.reset();
    }
}

void CVELTCDUDlg::StopBrightnessThread(BoardEntry& entry) {
    if (!entry.brightness_thread.joinable()) {
        // No thread to wait for: its start failed, or it never began.
        entry.stop_event.reset();
        entry.thread_ended.reset();
        return;
    }
    entry.stop_event->Set();
    const auto wait = [&](int timeout) {
        return m_dispatcher != nullptr
                   ? m_dispatcher->WaitPumpingSent({entry.thread_ended.get()}, timeout)
                   : velt::platform::WaitForAny({entry.thread_ended.get()}, timeout);
    };
    if (wait(kBrightnessStopWaitMs) != 0) {
        // The thread still uses this entry: it must end before the entry goes.
        m_log.WriteLog(1, "CVELTCDUDlg::CloseBoards", "Brightness thread still running, waiting\n");
        wait(velt::platform::kInfinite);
    }
    if (entry.brightness_thread.joinable()) {
        entry.brightness_thread.join();
    }
    entry.stop_event.reset();
    entry.thread_ended.reset();
}

bool CVELTCDUDlg::CreateMainWindow() {
    if (m_dispatcher == nullptr) {
        return false;
    }
    m_window = velt::platform::CreateMessageWindow(
        *m_dispatcher, velt::module::kControllerWindowClass, velt::module::kControllerWindowCaption,
        [this](velt::platform::MessageId message, velt::platform::WParam wparam,
               velt::platform::LParam lparam) { return WindowProc(message, wparam, lparam); });
    return m_window != velt::platform::kNoWindow;
}

void CVELTCDUDlg::DestroyMainWindow() {
    velt::platform::DestroyMessageWindow(m_window);
    m_window = velt::platform::kNoWindow;
    m_boardChangeQueued.store(false);  // its queued message went with it
}

velt::platform::LResult CVELTCDUDlg::WindowProc(velt::platform::MessageId message,
                                                velt::platform::WParam wparam,
                                                velt::platform::LParam lparam) {
    using velt::platform::RegisterWindowMessage;
    static const auto kSetLed = RegisterWindowMessage(velt::module::kSetLedMessage);
    static const auto kSetMode = RegisterWindowMessage(velt::module::kSetBacklightModeMessage);
    static const auto kSetLevel = RegisterWindowMessage(velt::module::kSetBacklightLevelMessage);
    static const auto kReportTest = RegisterWindowMessage(velt::module::kReportTestMessage);
    static const auto kDeviceChanged = RegisterWindowMessage(kDeviceChangedMessage);
    if (message == kSetLed) {
        return OnSetLED(wparam, lparam);
    }
    if (message == kSetMode) {
        return OnSetBacklightMode(wparam, lparam);
    }
    if (message == kSetLevel) {
        return OnSetBacklightLevel(wparam, lparam);
    }
    if (message == kReportTest) {
        return OnReportTest(wparam, lparam);
    }
    if (message == kDeviceChanged) {
        return OnDeviceChanged();
    }
    return 0;
}
