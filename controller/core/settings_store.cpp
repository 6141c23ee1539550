/*
 * Places the controller's settings file and log in its application-data folder, and turns debug
 * logging on or off from those settings. SetupFilePaths must run before ApplyLoggingSetting,
 * because the debug key is read from the file that SetupFilePaths chose. While logging is on, the
 * dialog holds a named logging mutex that shares its name with the module interface.
 */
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
        settings_file_ = SettingsFile();
        log_.SetLogPath("");
        return;
    }
    velt::platform::CreateFolderWithParents(folder);
    settings_file_ = SettingsFile(folder + "/" + velt::settings::kSettingsFileName);
    log_.SetLogPath(folder + "/" + velt::settings::kLogFileName);
}

void CVELTCDUDlg::ApplyLoggingSetting() {
    const int32_t debug =
        settings_file_.ReadInteger(velt::settings::kConfigurationSection, velt::settings::kDebugKey, 0);
    if (debug == 1) {
        // Logging is already on, so returning here keeps a repeated call from writing the version
        // line again.
        if (logging_mutex_) {
            return;
        }
        std::string error;
        logging_mutex_ = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName,
                                                            nullptr, &error);
        // Failing to create the mutex still lets the controller's own log start; only the warning
        // below records the failure.
        if (logging_mutex_) {
            logging_mutex_->TryLock();
        }
        log_.SetLogEnabled(1);
        if (!logging_mutex_) {
            log_.WriteLog(1, "CVELTCDUDlg::ApplyLoggingSetting",
                           "Unable to create the logging mutex, modules will not log: %s\n",
                           error.c_str());
        }
        LogVersion();
        return;
    }
    // Any debug value other than exactly 1 releases the mutex and stops logging, including a
    // missing key that reads as 0.
    logging_mutex_.reset();
    log_.SetLogEnabled(0);
}

void CVELTCDUDlg::LogVersion() {
    log_.WriteLog(0, "CVELTCDUDlg::LogVersion", "Version: %s",
                   velt::platform::VersionText().c_str());
}
