#include <string>

#include "common/module_interface.h"
#include "core/main_dialog.h"
#include "platform/folders.h"
#include "platform/version.h"

using velt::settings::SettingsFile;

void CVELTCDUDlg::SetupFilePaths() {
    const std::string folder = velt::log::CompanyFolder(velt::settings::kControllerFolder);
    if (folder.empty()) {
        // Without an application-data folder there is nowhere safe to keep
        // settings: every read gives its default and writes fail.
        m_settingsFile = SettingsFile();
        m_log.SetLogPath("");
        return;
    }
    velt::platform::CreateFolderWithParents(folder);
    m_settingsFile = SettingsFile(folder + "/" + velt::settings::kSettingsFileName);
    m_log.SetLogPath(folder + "/" + velt::settings::kLogFileName);
}

void CVELTCDUDlg::ApplyLoggingSetting() {
    const int32_t debug =
        m_settingsFile.ReadInteger(velt::settings::kConfigurationSection, velt::settings::kDebugKey, 0);
    if (debug == 1) {
        if (m_loggingMutex) {
            return;
        }
        std::string error;
        m_loggingMutex = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName,
                                                            nullptr, &error);
        if (m_loggingMutex) {
            m_loggingMutex->TryLock();
        }
        m_log.SetLogEnabled(1);
        if (!m_loggingMutex) {
            m_log.WriteLog(1, "CVELTCDUDlg::ApplyLoggingSetting",
                           "Unable to create the logging mutex, modules will not log: %s\n",
                           error.c_str());
        }
        LogVersion();
        return;
    }
    m_loggingMutex.reset();
    m_log.SetLogEnabled(0);
}

void CVELTCDUDlg::LogVersion() {
    m_log.WriteLog(0, "CVELTCDUDlg::LogVersion", "Version: %s",
                   velt::platform::VersionText().c_str());
}
