/*
 * Sets up where the settings and the log live, switches logging and the shared logging mutex on or
 * off from the settings' debug value, and creates the message window through which modules send
 * output requests. SetupFilePaths must run before ApplyLoggingSetting, which reads the settings
 * file it chooses. WindowProc maps registered message identifiers to the output and board-change
 * handlers. The destructor destroys the window before running the orderly end.
 */
#include "core/main_dialog.h"

#include <string>

#include "common/module_interface.h"
#include "platform/folders.h"
#include "platform/version.h"

using velt::settings::SettingsFile;

CVELTCDUDlg::CVELTCDUDlg(CMainWindowView* view, velt::platform::Dispatcher* dispatcher)
    : view_(view), dispatcher_(dispatcher) {}

// The destroy notice is logged after this body, since destroy_notice_ is the last member and so
// the first one destroyed.
CVELTCDUDlg::~CVELTCDUDlg() {
    DestroyMainWindow();
    OnDestroy();
}

// Runs right after the dialog's destructor body, while log_ (an earlier member, destroyed later)
// is still usable.
DestroyNotice::~DestroyNotice() {
    log_.WriteLog(0, "CVELTCDUDlg::~CVELTCDUDlg", "Dialog destroyed, cleaning up resources\n");
}

void CVELTCDUDlg::SetupFilePaths() {
    const std::string folder = velt::log::CompanyFolder(velt::settings::kControllerFolder);
    if (folder.empty()) {
        // Without an application-data folder there is nowhere safe to keep
        // settings: every read gives its default and writes fail.
        settings_file_ = SettingsFile();
        // An empty log path leaves the log nowhere to write.
        log_.SetLogPath("");
        return;
    }
    // Parents are created too, so a fresh user account gets the whole chain before the files are
    // written into it.
    velt::platform::CreateFolderWithParents(folder);
    settings_file_ = SettingsFile(folder + "/" + velt::settings::kSettingsFileName);
    log_.SetLogPath(folder + "/" + velt::settings::kLogFileName);
}

// Only a debug value of exactly 1 turns logging on; 0, any other value, or a missing key (default
// 0) turns it off.
void CVELTCDUDlg::ApplyLoggingSetting() {
    const int32_t debug = settings_file_.ReadInteger(velt::settings::kConfigurationSection,
                                                     velt::settings::kDebugKey, 0);
    if (debug == 1) {
        // Called again while logging is on: the held mutex is kept and the version is not logged a
        // second time.
        if (logging_mutex_) {
            return;
        }
        std::string error;
        // The mutex's name is shared with the modules; as the warning below says, without it they
        // do not log.
        logging_mutex_ =
            velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName, nullptr, &error);
        if (logging_mutex_) {
            logging_mutex_->TryLock();
        }
        // Local logging is switched on even without the mutex, so that failure itself reaches the
        // log.
        log_.SetLogEnabled(1);
        if (!logging_mutex_) {
            log_.WriteLog(1, "CVELTCDUDlg::ApplyLoggingSetting",
                          "Unable to create the logging mutex, modules will not log: %s\n",
                          error.c_str());
        }
        LogVersion();
        return;
    }
    // Dropping the mutex when logging is off is what tells the modules to stop logging.
    logging_mutex_.reset();
    log_.SetLogEnabled(0);
}

void CVELTCDUDlg::LogVersion() {
    log_.WriteLog(0, "CVELTCDUDlg::LogVersion", "Version: %s",
                  velt::platform::VersionText().c_str());
}

bool CVELTCDUDlg::CreateMainWindow() {
    // With no dispatcher there is no window thread to own the window.
    if (dispatcher_ == nullptr) {
        return false;
    }
    // The callback captures this, so the window must go before the dialog does; the destructor
    // destroys it first.
    window_ = velt::platform::CreateMessageWindow(
        *dispatcher_, velt::module::kControllerWindowClass, velt::module::kControllerWindowCaption,
        [this](velt::platform::MessageId message, velt::platform::WParam wparam,
               velt::platform::LParam lparam) { return WindowProc(message, wparam, lparam); });
    return window_ != velt::platform::kNoWindow;
}

void CVELTCDUDlg::DestroyMainWindow() {
    velt::platform::DestroyMessageWindow(window_);
    window_ = velt::platform::kNoWindow;
    // Left set, QueueBoardChange would take a message as pending and never post one to the next
    // window.
    board_change_queued_.store(false);  // its queued message went with it
}

velt::platform::LResult CVELTCDUDlg::WindowProc(velt::platform::MessageId message,
                                                velt::platform::WParam wparam,
                                                velt::platform::LParam lparam) {
    using velt::platform::RegisterWindowMessage;
    // Function-local statics: each identifier is registered on the first message this procedure
    // sees and then reused.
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
    // Any message not listed is answered with 0.
    return 0;
}
