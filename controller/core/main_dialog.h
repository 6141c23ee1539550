#pragma once

#include <memory>
#include <string>

#include "common/log_writer.h"
#include "core/settings_file.h"
#include "platform/named_objects.h"

// The controller's main dialog: the hub that owns the settings, the log and
// (as the controller grows) the boards and the loaded module. Free of any
// user-interface toolkit; the front ends drive it.
class CVELTCDUDlg {
public:
    CVELTCDUDlg() = default;
    virtual ~CVELTCDUDlg() = default;
    CVELTCDUDlg(const CVELTCDUDlg&) = delete;
    CVELTCDUDlg& operator=(const CVELTCDUDlg&) = delete;

    // Settings and logging.
    void SetupFilePaths();
    void ApplyLoggingSetting();
    void LogVersion();

    const velt::settings::SettingsFile& Settings() const { return m_settingsFile; }
    LogWriter& Log() { return m_log; }
    bool LoggingMutexHeld() const { return m_loggingMutex != nullptr; }

protected:
    velt::settings::SettingsFile m_settingsFile;
    LogWriter m_log;
    std::unique_ptr<velt::platform::NamedMutex> m_loggingMutex;  // held while logging is on
};
