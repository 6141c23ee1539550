#include "core/device_id.h"
#include "core/main_dialog.h"

namespace {

constexpr const char* kInputSource = "CVELTCDUDlg::ProcessInput";
constexpr const char* kBrightnessSource = "CVELTCDUDlg::ProcessBrightnessChange";

}  // namespace

void CVELTCDUDlg::ProcessInput(const std::string& key, int32_t number, int32_t direction) {
    m_log.WriteLog(0, kInputSource, "Processing switch %d on board %s\n", number, key.c_str());
    m_moduleGate.Pass([&](const ModuleCallGate::Targets& targets) {
        if (targets.dialog != nullptr) {
            m_log.WriteLog(0, kInputSource, "Sending switch %d on board %s to the config screen\n",
                           number, key.c_str());
            targets.dialog->OnSwitch(key, number, direction);
            return;
        }
        if (targets.module == nullptr) {
            m_log.WriteLog(1, kInputSource, "No external module loaded\n");
            return;
        }
        const int32_t id = DeviceIdFromKey(key);
        if (id < 1) {
            m_log.WriteLog(2, kInputSource, "Device id is 0.  This should not happen.\n");
            return;
        }
        targets.module->ProcessInput(id, number, direction);
    });
}

void CVELTCDUDlg::ProcessBrightnessChange(const std::string& key, int32_t level) {
    m_log.WriteLog(0, kBrightnessSource, "Processing brightness change to %d on board %s\n", level,
                   key.c_str());
    m_moduleGate.Pass([&](const ModuleCallGate::Targets& targets) {
        if (targets.dialog != nullptr) {
            return;
        }
        if (targets.module == nullptr) {
            m_log.WriteLog(1, kBrightnessSource, "No external module loaded\n");
            return;
        }
        const int32_t id = DeviceIdFromKey(key);
        if (id < 1) {
            m_log.WriteLog(2, kBrightnessSource, "Device id is 0.  This should not happen.\n");
            return;
        }
        if (targets.module->ProcessBrightness != nullptr) {
            targets.module->ProcessBrightness(id, level);
        }
    });
}
