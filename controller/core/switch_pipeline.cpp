/*
 * Carries switch and brightness reports from the board layer to whoever takes them. Static notify
 * procedures receive the dialog as their context pointer and call into it. A matrix snapshot is
 * compared with the words last stored for that board in snapshots_ and decoded into single switch
 * changes, and each change goes through ProcessInput. module_gate_ hands every report to the open
 * configuration dialog if there is one; otherwise it goes to the loaded external module under a
 * numeric device id.
 */
#include <algorithm>
#include <iterator>

#include "boardio/cpinfusion_controller.h"
#include "core/device_id.h"
#include "core/main_dialog.h"

namespace {

constexpr const char* kInputSource = "CVELTCDUDlg::ProcessInput";
constexpr const char* kBrightnessSource = "CVELTCDUDlg::ProcessBrightnessChange";

}  // namespace

void CVELTCDUDlg::ProcessInput(const std::string& key, int32_t number, int32_t direction) {
    log_.WriteLog(0, kInputSource, "Processing switch %d on board %s\n", number, key.c_str());
    module_gate_.Pass([&](const ModuleCallGate::Targets& targets) {
        // While the configuration screen is open it takes every switch, so the module sees none of
        // them.
        if (targets.dialog != nullptr) {
            log_.WriteLog(0, kInputSource, "Sending switch %d on board %s to the config screen\n",
                          number, key.c_str());
            targets.dialog->OnSwitch(key, number, direction);
            return;
        }
        if (targets.module == nullptr) {
            log_.WriteLog(1, kInputSource, "No external module loaded\n");
            return;
        }
        const int32_t id = DeviceIdFromKey(key);
        if (id < 1) {
            log_.WriteLog(2, kInputSource, "Device id is 0.  This should not happen.\n");
            return;
        }
        targets.module->ProcessInput(id, number, direction);
    });
}

void CVELTCDUDlg::ProcessBrightnessChange(const std::string& key, int32_t level) {
    log_.WriteLog(0, kBrightnessSource, "Processing brightness change to %d on board %s\n", level,
                  key.c_str());
    module_gate_.Pass([&](const ModuleCallGate::Targets& targets) {
        // Brightness changes are dropped while the configuration screen is open; nothing is kept
        // back for the module.
        if (targets.dialog != nullptr) {
            return;
        }
        if (targets.module == nullptr) {
            log_.WriteLog(1, kBrightnessSource, "No external module loaded\n");
            return;
        }
        const int32_t id = DeviceIdFromKey(key);
        if (id < 1) {
            log_.WriteLog(2, kBrightnessSource, "Device id is 0.  This should not happen.\n");
            return;
        }
        // A module may lack ProcessBrightness; the change is then dropped without a log line.
        if (targets.module->ProcessBrightness != nullptr) {
            targets.module->ProcessBrightness(id, level);
        }
    });
}

int CVELTCDUDlg::KeyMatrix_NotifyProc(const char* serial,
                                      const velt::boardio::KeyMatrixSnapshot* snapshot,
                                      void* context) {
    // Every path returns 1, and catch (...) keeps an exception thrown in the dialog out of the
    // board layer's thread.
    if (context == nullptr || serial == nullptr) {
        return 1;
    }
    auto* dialog = static_cast<CVELTCDUDlg*>(context);
    try {
        return dialog->KeyMatrixSnapshot(serial, snapshot);
    } catch (...) {
        dialog->log_.WriteLog(3, "CVELTCDUDlg::KeyMatrix_NotifyProc",
                              "Error calling the user callback!\n");
        return 1;
    }
}

int CVELTCDUDlg::KeyMatrixSnapshot(const std::string& key,
                                   const velt::boardio::KeyMatrixSnapshot* snapshot) {
    // A board with no stored words starts from all zeros, so its first snapshot reports each
    // closed line as a press.
    SnapshotWords old_words{};
    {
        std::lock_guard<std::mutex> guard(snapshots_lock_);
        // A null snapshot clears the stored words without reporting releases, so the next snapshot
        // reports every closed line again.
        if (snapshot == nullptr) {
            snapshots_[key] = SnapshotWords{};
            return 1;
        }
        if (const auto found = snapshots_.find(key); found != snapshots_.end()) {
            old_words = found->second;
        }
    }
    SnapshotWords new_words{};
    std::copy(std::begin(snapshot->rows), std::end(snapshot->rows), new_words.begin());
    // Unchanged words skip decoding and leave the table as it is.
    if (new_words == old_words) {
        return 1;
    }
    // Each board's reports come from its own thread, so only the table needs the lock.
    const SnapshotWords stored = DecodeSnapshotChanges(
        old_words, new_words,
        [&](int32_t number, int32_t direction) { ProcessInput(key, number, direction); });
    // DecodeSnapshotChanges returns the new words, and they replace the stored ones only after
    // every report has been sent.
    std::lock_guard<std::mutex> guard(snapshots_lock_);
    snapshots_[key] = stored;
    return 1;
}

int CVELTCDUDlg::SwitchEvent_NotifyProc(const char* serial, int number, int direction,
                                        void* context) {
    if (context == nullptr || serial == nullptr) {
        return 1;
    }
    auto* dialog = static_cast<CVELTCDUDlg*>(context);
    try {
        // The serial converts to the std::string key that ProcessInput takes. Boards reporting
        // single switch events come this way and skip the snapshot decoder.
        dialog->ProcessInput(serial, number, direction);
    } catch (...) {
        // The board layer would swallow it unseen; the board keeps reporting.
        dialog->log_.WriteLog(3, "CVELTCDUDlg::SwitchEvent_NotifyProc",
                              "Error calling the user callback!\n");
    }
    return 1;
}

void CVELTCDUDlg::ReportBrightness(BoardEntry& entry, int32_t level) {
    try {
        ProcessBrightnessChange(entry.controller->GetSerial(), level);
    } catch (...) {
        // An exception leaving the thread would end the program.
        log_.WriteLog(3, "CVELTCDUDlg::BrightnessThreadProc", "Error calling the user callback!\n");
    }
}
