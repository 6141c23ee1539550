/*
 * Implements the desktop main dialog: ControllerWindow is the controller core and its own view. It
 * owns the main window, the tray icon and the modal configuration dialog. Buttons, keys and tray
 * menu items all end in OnCommand. Ending goes through EndDialog, which cancels dialogs at once.
 * It defers the teardown until Start has returned and nested event loops have unwound.
 * FinishEndWhenUnwound then destroys the windows and quits the dispatcher's loop with the exit
 * code.
 */
#include "controller_window.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include "about_dialog.h"
#include "app_icons.h"
#include "platform/message_box.h"
#include "qt_dispatcher.h"

namespace velt::ui {

using velt::platform::MessageBoxButtons;
using velt::platform::MessageBoxIcon;

ControllerWindow::ControllerWindow(QtDispatcher* dispatcher)
    : CVELTCDUDlg(nullptr, dispatcher),
      qt_dispatcher_(dispatcher),
      main_window_(std::make_unique<MainWindow>([this](int command) { OnCommand(command); })),
      tray_menu_message_(velt::platform::RegisterWindowMessage("VELT-CDU - Controller Tray Menu")) {
    SetView(this);
}

// Uses the same teardown order as FinishEndWhenUnwound, and unhooks this view from the core before
// the tray icon is dropped.
ControllerWindow::~ControllerWindow() {
    DestroyMainWindow();
    OnDestroy();
    SetView(nullptr);
    tray_.reset();
}

bool ControllerWindow::CreateWindows() {
    if (dispatcher_ == nullptr) return false;
    window_ = velt::platform::CreateMessageWindow(
        *dispatcher_, velt::module::kControllerWindowClass, velt::module::kControllerWindowCaption,
        [this](velt::platform::MessageId message, velt::platform::WParam wparam,
               velt::platform::LParam lparam) { return HandleMessage(message, wparam, lparam); });
    return window_ != velt::platform::kNoWindow;
}

velt::platform::LResult ControllerWindow::HandleMessage(velt::platform::MessageId message,
                                                        velt::platform::WParam wparam,
                                                        velt::platform::LParam lparam) {
    // A tray message id of 0 matches nothing, so message 0 always goes on to WindowProc.
    if (message == tray_menu_message_ && message != 0) {
        // Once the tray is gone, its notifications are answered with 0.
        return tray_ ? tray_->OnTrayNotification(wparam, lparam) : 0;
    }
    return WindowProc(message, wparam, lparam);
}

bool ControllerWindow::Start() {
    // While this flag is set, EndDialog only records the exit code, because the start-up is still
    // on the stack.
    starting_ = true;
    const bool started = OnInitDialog();
    starting_ = false;
    // An end that came during start-up is carried out here, after the flag is cleared. Start then
    // returns false even if OnInitDialog succeeded.
    if (end_after_start_) {
        EndDialog(end_code_after_start_);
        return false;
    }
    if (!started) return false;
    if (!HasTrayIcon()) {
        main_window_->ShowNote(QStringLiteral(
            "No system tray was found (no StatusNotifier or XEmbed tray host runs): this "
            "window stands in for the tray icon. Hide minimises it; Shutdown ends VELT-CDU."));
    }
    ShowMainWindow();
    return true;
}

void ControllerWindow::StartUpDelayBegins() {
    // Commands run after the tray's own handler has returned: one may end
    // the program and delete the tray.
    const auto post_command = [this](int command) {
        // The command is queued on the dispatcher instead of being run inside the tray's handler.
        dispatcher_->Post([this, command] { OnCommand(command); });
    };
    tray_ = std::make_unique<CSystemTray>(post_command, QString::fromLatin1(kLoadingTooltip),
                                          ProgramIcon());
    tray_->SetMenuDefaultItem(kCommandAbout);
    tray_->SetIconList({ProgramIcon(), BusyIcon()});
    // Alternates the program and busy icons every 500 ms. The menu is locked until
    // StartUpDelayEnded.
    tray_->Animate(kAnimationStepMs);
    tray_->SetMenuLock(true);
}

void ControllerWindow::StartUpDelayEnded() {
    if (!tray_) return;
    tray_->StopAnimation();
    tray_->SetMenuLock(false);
    tray_->SetTooltipText(QString::fromLatin1(kProgramTitle));
}

void ControllerWindow::DispatchWaitingMessages() {
    // This also runs the dispatcher's pending wake events, so work queued from other threads runs
    // here.
    QCoreApplication::processEvents();
}

void ControllerWindow::ShowStatus(const std::string& line) {
    std::fprintf(stderr, "velt-cdu: %s\n", line.c_str());
    std::fflush(stderr);
}

void ControllerWindow::OnCommand(int command) {
    switch (command) {
        case kCommandOk:
        case kCommandHide:
            HideMainWindow();
            break;
        // Shutdown asks for confirmation first; Exit ends without asking.
        case kCommandShutdown:
            if (velt::platform::ShowMessageBox(
                    kShutdownQuestion, kProgramTitle, MessageBoxIcon::kQuestion,
                    MessageBoxButtons::kYesNo) == velt::platform::kIdYes) {
                EndDialog(0);
            }
            break;
        case kCommandExit:
            OnVeltExit();
            break;
        case kCommandConfigure:
            OnConfigure();
            break;
        case kCommandShowWindow:
            ShowMainWindow();
            break;
        case kCommandAbout:
            ShowAbout();
            break;
        default:
            break;
    }
}

void ControllerWindow::OnVeltExit() {
    log_.WriteLog(0, "CVELTCDUDlg::OnVeltExit", "Exit message received\n");
    if (open_config_dialog_ != nullptr) {
        log_.WriteLog(0, "CVELTCDUDlg::OnVeltExit",
                      "Configuration dialog is still open, cancelling it to allow close.\n");
        CancelConfigurationDialog();
    }
    EndDialog(0);
}

void ControllerWindow::OnConfigure() {
    OnConfigureCommand();
}

void ControllerWindow::ShowAbout() {
    // No About box is opened once the end has been committed.
    if (ended_) return;
    // The box is parented to the main window only while that window is visible.
    CAboutDlg about(Settings().path(), main_window_->isVisible() ? main_window_.get() : nullptr);
    about.exec();
}

bool ControllerWindow::HasTrayIcon() const {
    return tray_ != nullptr && tray_->IsShown();
}

void ControllerWindow::HideMainWindow() {
    // Without a tray icon a hidden window could never be brought back.
    if (HasTrayIcon()) {
        main_window_->hide();
    } else {
        main_window_->showMinimized();
    }
}

void ControllerWindow::ShowMainWindow() {
    // showNormal brings the window back whether it was hidden or minimised.
    main_window_->showNormal();
    main_window_->raise();
    main_window_->activateWindow();
}

// The guard is set only once teardown is committed. During start-up, each call still cancels
// dialogs, but only the first exit code is kept. Example: EndDialog(1) and then EndDialog(0)
// inside Start ends with 1.
void ControllerWindow::EndDialog(int exit_code) {
    if (ended_) return;
    // The stop and the ending hook come before the dialogs are cancelled, so boxes that are still
    // asking get default answers.
    RequestStop();
    if (on_ending_) on_ending_();
    CancelConfigurationDialog();
    // The rejected dialogs' exec loops return only as the stack unwinds, which is why the finish
    // is deferred.
    CloseModalDialogs();
    main_window_->hide();
    if (starting_) {
        // The start-up is further up this stack: end once it has returned.
        if (!end_after_start_) end_code_after_start_ = exit_code;
        end_after_start_ = true;
        return;
    }
    // Set before the deferred finish, so later EndDialog, ShowAbout and RunConfigurationDialog
    // calls do nothing.
    ended_ = true;
    FinishEndWhenUnwound(exit_code);
}

void ControllerWindow::CloseModalDialogs() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog != nullptr && dialog != main_window_.get() && dialog->isVisible() &&
            dialog->isModal()) {
            dialog->reject();
        }
    }
}

void ControllerWindow::FinishEndWhenUnwound(int exit_code) {
    // A closed dialog returns from its loop only when the stack unwinds; the
    // calls under it (a module load, a board re-open) still use the boards.
    if (nested_calls_ > 0 || open_config_dialog_ != nullptr ||
        QThread::currentThread()->loopLevel() > 1) {
        // With main_window_ as the context, the retry is dropped if the main window object is
        // destroyed first.
        QTimer::singleShot(kUnwindRetryMs, main_window_.get(),
                           [this, exit_code] { FinishEndWhenUnwound(exit_code); });
        return;
    }
    DestroyMainWindow();
    OnDestroy();
    tray_.reset();
    // This code reaches QtDispatcher::Run's caller.
    qt_dispatcher_->Quit(exit_code);
}

void ControllerWindow::SetModuleNameText(const std::string& text) {
    main_window_->SetModuleNameText(QString::fromStdString(text));
}

bool ControllerWindow::RunConfigurationDialog(CVELTCDUDlg& dialog) {
    // Refuses when there is no factory, when a dialog is already open, or after the end.
    if (!config_factory_ || open_config_dialog_ != nullptr || ended_) return false;
    // A null result, for example when no module was found, counts as not saved.
    const std::unique_ptr<QDialog> config = config_factory_(dialog, main_window_.get());
    if (!config) return false;
    // The raw pointer is only used during exec and is cleared before the unique_ptr destroys the
    // dialog.
    open_config_dialog_ = config.get();
    const int result = config->exec();
    open_config_dialog_ = nullptr;
    return result == QDialog::Accepted;
}

void ControllerWindow::CancelConfigurationDialog() {
    // The rejection makes exec return Rejected, so the run counts as not saved.
    if (open_config_dialog_ != nullptr) open_config_dialog_->reject();
}

}  // namespace velt::ui
