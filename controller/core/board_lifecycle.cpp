/*
 * Opens, reopens and closes the dialog's boards. At start-up the dialog waits the configured
 * delay, starts the change detector and opens the boards. A detector callback posts one message
 * per reopen, and OnDeviceChanged then closes and reopens everything. If a stop is pending it does
 * nothing; inside a nested call it defers the reopen until LeaveNestedCall. Opening rebuilds every
 * table, adds an entry for each lockable "3302" or "331A" board, loads the module and starts
 * reporting. Closing restores identify blinks and detaches the module while outputs go off and
 * brightness threads stop, then reattaches the module.
 */
#include <exception>
#include <string>

#include "boardio/board_info.h"
#include "boardio/cpinfusion_controller.h"
#include "boardio/lighting_chip.h"
#include "boardio/pinfusion_controllers.h"
#include "core/main_dialog.h"
#include "platform/dispatcher.h"

using velt::boardio::CpinFUSIONController;
using velt::boardio::CpinFUSIONControllers;

namespace {

constexpr const char* kType331A = "331A";
constexpr int kLoadDelayStepMs = 500;

}  // namespace

bool CVELTCDUDlg::OnInitDialog() {
    SetupFilePaths();
    ApplyLoggingSetting();
    if (view_ != nullptr) {
        view_->StartUpDelayBegins();
    }
    WaitLoadDelay();
    if (view_ != nullptr) {
        view_->StartUpDelayEnded();
    }
    if (StartUpCancelled()) {
        return false;
    }
    // A nonzero result from the detector is only logged; the boards are still opened once.
    if (detector_.Start(&CVELTCDUDlg::DeviceChange_NotifyProc, this) != 0) {
        log_.WriteLog(1, "CVELTCDUDlg::OnInitDialog", "Unable to watch for board changes\n");
    }
    OpenBoards();
    return true;
}

void CVELTCDUDlg::OnDestroy() {
    CloseBoards();
    UnloadExternalModule();
    detector_.Stop();
    // The entries are cleared only after CloseBoards has stopped their brightness threads, which
    // use them.
    boards_.clear();
    assignments_.clear();
    if (collection_) {
        collection_->CloseAll();
    }
}

void CVELTCDUDlg::WaitLoadDelay() {
    const int32_t delay = settings_file_.ReadInteger(velt::settings::kConfigurationSection,
                                                     velt::settings::kDelayKey, 0);
    // There are two half-second steps per second of delay: a delay of 3 gives 6 steps and shows 3,
    // 2 and 1 s left. A zero or negative delay skips the wait. The count is widened so that
    // doubling a large delay cannot overflow.
    for (int64_t step = 0; step < 2 * static_cast<int64_t>(delay) && !StartUpCancelled(); ++step) {
        if (step % 2 == 0 && view_ != nullptr) {
            view_->ShowStatus("start-up delay: " + std::to_string(delay - step / 2) + " s left");
        }
        if (view_ != nullptr) {
            view_->DispatchWaitingMessages();
        }
        if (dispatcher_ != nullptr) {
            // Sleeping through the dispatcher keeps sent requests running during the wait.
            dispatcher_->SleepPumpingSent(kLoadDelayStepMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kLoadDelayStepMs));
        }
    }
}

bool CVELTCDUDlg::StartUpCancelled() const {
    return stop_requested_.load() || (dispatcher_ != nullptr && dispatcher_->HasEnded());
}

int CVELTCDUDlg::DeviceChange_NotifyProc(uint32_t event, void* context) {
    if ((event == velt::boardio::kDeviceArrival || event == velt::boardio::kDeviceRemoveComplete) &&
        context != nullptr) {
        static_cast<CVELTCDUDlg*>(context)->QueueBoardChange();
    }
    // Returns 1 for every event, handled or not.
    return 1;
}

void CVELTCDUDlg::QueueBoardChange() {
    // exchange returns the old flag, so only the first change after the flag was cleared posts a
    // message.
    if (board_change_queued_.exchange(true)) {
        return;  // the queued reopen will see this change too
    }
    if (!velt::platform::PostMessage(
            window_, velt::platform::RegisterWindowMessage(kDeviceChangedMessage), 0, 0)) {
        // Clearing the flag after a failed post lets the next change try again; otherwise no later
        // change would ever post.
        board_change_queued_.store(false);
    }
}

int32_t CVELTCDUDlg::OnDeviceChanged() {
    // From here on a change may come too late for this reopen to see it: it
    // queues another.
    board_change_queued_.store(false);
    if (stop_requested_.load()) {
        return 0;  // the stop closes the boards; a reopen would only delay it
    }
    // nested_calls_ counts the NestedCall scopes still on the stack, such as OpenBoards. Closing
    // here would clear the tables under calls that are still running.
    if (nested_calls_ > 0) {
        // A dialog opened from inside a load: end it, and reopen once the
        // calls above us have unwound.
        reopen_pending_ = true;
        if (view_ != nullptr) {
            view_->CancelConfigurationDialog();
        }
        return 0;
    }
    if (config_dialog_ != nullptr && view_ != nullptr) {
        view_->CancelConfigurationDialog();
    }
    CloseBoards();
    // The stop flag is checked again, because the waits in CloseBoards run sent requests and a
    // stop may arrive during them.
    if (!stop_requested_.load()) {
        OpenBoards();
    }
    return 0;
}

void CVELTCDUDlg::EnterNestedCall() {
    ++nested_calls_;
}

void CVELTCDUDlg::LeaveNestedCall() {
    // Only the outermost leave acts. The reopen then arrives as a posted message, just as a
    // detector change would.
    if (--nested_calls_ == 0 && reopen_pending_) {
        reopen_pending_ = false;
        QueueBoardChange();
    }
}

void CVELTCDUDlg::OpenBoards() {
    NestedCall nested(*this);
    try {
        OpenBoardsUnguarded();
    } catch (const std::exception& error) {
        log_.WriteLog(3, "CVELTCDUDlg::OpenBoards", "Board layer failure: %s\n", error.what());
    }
}

void CVELTCDUDlg::OpenBoardsUnguarded() {
    UnloadExternalModule();
    // Every table is rebuilt from nothing, so a board that has gone leaves no entry, assignment or
    // LED state behind.
    boards_.clear();
    assignments_.clear();
    led_states_.clear();
    // CloseBoards set outputs_off_; clearing it lets IdentifyLights drive the new boards again.
    outputs_off_ = false;
    if (!collection_) {
        collection_ = std::make_unique<CpinFUSIONControllers>(CpinFUSIONController::Factory());
    }
    if (collection_->IsOpen()) {
        collection_->CloseAll();
    }
    const bool opened = collection_->OpenAll();
    // The board layer keeps its problems (the detector's too) for us to tell.
    for (const std::string& problem : velt::boardio::TakeProblems()) {
        log_.WriteLog(1, "CVELTCDUDlg::OpenBoards", "%s\n", problem.c_str());
        if (view_ != nullptr) {
            view_->ShowStatus(problem);
        }
    }
    // Problems are reported even when opening failed. With nothing open, no entries are made and
    // no module is loaded.
    if (!opened || !collection_->IsOpen()) {
        return;
    }
    for (const auto& [key, controller] :
         velt::boardio::FindByTypes(*collection_, {"3302", kType331A})) {
        // One board that fails is left out; the others are still opened.
        try {
            AddBoardEntry(key, controller);
        } catch (const std::exception& error) {
            // If AddBoardEntry throws after try_emplace, for example in GetBoardTypeText, the
            // half-filled entry is removed here.
            boards_.erase(key);
            ReportBoardFailure(key, "left out", error);
        }
    }
    // The module is loaded once every entry exists and before any board starts reporting.
    LoadExternalModule();
    for (auto& [key, entry] : boards_) {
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
    // A board that is already locked, or whose Lock returns nonzero, is skipped without an entry
    // or a log line.
    if (controller->IsLocked() || controller->Lock() != 0) {
        return;
    }
    // try_emplace keeps the existing entry when a key comes twice.
    BoardEntry& entry = boards_.try_emplace(key, controller, this).first->second;
    controller->GetBoardTypeText(&entry.board_type);
}

void CVELTCDUDlg::ReportBoardFailure(const std::string& key, const char* outcome,
                                     const std::exception& error) {
    log_.WriteLog(3, "CVELTCDUDlg::OpenBoards", "Board %s %s: %s\n", key.c_str(), outcome,
                  error.what());
    if (view_ != nullptr) {
        view_->ShowStatus("board " + key + " " + outcome + ": " + error.what());
    }
}

void CVELTCDUDlg::StartReporting(const std::string& key, BoardEntry& entry) {
    (void)key;
    CpinFUSIONController& board = *entry.controller;
    if (entry.board_type == kType331A) {
        // A "331A" board reports through SwitchEvent_NotifyProc. Its LED matrix and I2C are
        // switched on before the brightness thread starts, and a throw from any of these leaves
        // the board not reporting.
        board.EnableKeyMatrix(true, &CVELTCDUDlg::SwitchEvent_NotifyProc, this, true);
        board.EnableLEDMatrix(true);
        board.EnableI2C(true);
        entry.StartBrightnessThread();
    } else {
        board.EnableKeyMatrix(true, &CVELTCDUDlg::KeyMatrix_NotifyProc, this, true);
    }
}

void CVELTCDUDlg::CloseBoards() {
    IdentifyRestoreAll();
    // Board threads may be inside the module, blocked on a request to this
    // thread; let them finish before their readers are joined below.
    const auto targets = module_gate_.Current();
    // The saved module is set back at the end, so CloseBoards alone never unloads it; OnDestroy
    // and OpenBoards do that.
    module_gate_.SetModule(nullptr, dispatcher_);
    // Before the first board goes dark: the waits below run sent requests.
    outputs_off_ = true;
    for (auto& [key, entry] : boards_) {
        if (entry.controller == nullptr) {
            continue;
        }
        // Key reports are switched off before the outputs, so no new key event arrives for a board
        // that is going dark.
        entry.controller->EnableKeyMatrix(false);
        SwitchOutputsOff(entry);
        entry.StopBrightnessThread(dispatcher_, log_);
    }
    module_gate_.SetModule(targets.module, dispatcher_);
}

void CVELTCDUDlg::SwitchOutputsOff(BoardEntry& entry) {
    CpinFUSIONController& board = *entry.controller;
    if (entry.board_type == kType331A) {
        board.EnableLEDMatrix(false);
        board.SetPortBit(0, 5, false);
        std::lock_guard<std::mutex> guard(entry.chip_lock);
        if (entry.chip) {
            // The lock is held through the chip's reset below, so the brightness thread cannot
            // reach the chip while it is destroyed.
            entry.chip->SetChannel(0, 0);
        }
        board.EnableI2C(false);
        entry.chip.reset();
    } else {
        // A "3302" board has all eight pins of port 1, its LED port, cleared.
        for (int pin = 0; pin < 8; ++pin) {
            board.SetPortBit(1, pin, false);
        }
        std::lock_guard<std::mutex> guard(entry.chip_lock);
        entry.chip.reset();
    }
}
