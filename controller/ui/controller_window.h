#pragma once

// The main dialog of the desktop program: the controller core with the
// main window, the tray icon and the dialogs as its view. Everything here
// runs on the window thread (Qt's main thread).

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "core/main_dialog.h"
#include "core/main_window_view.h"
#include "main_window.h"
#include "system_tray.h"

namespace velt::ui {

class QtDispatcher;

class ControllerWindow final : public CVELTCDUDlg, public CMainWindowView {
public:
    // Makes the configuration dialog over `parent`; it is run modally and
    // counts as saved when it is accepted.
    using ConfigDialogFactory =
        std::function<std::unique_ptr<QDialog>(CVELTCDUDlg& dialog, QWidget* parent)>;

    explicit ControllerWindow(QtDispatcher* dispatcher);
    ~ControllerWindow() override;

    // Makes the window modules address. False when it cannot.
    bool CreateWindows();
    // The start-up of the main dialog; then the main window shows. False
    // when a stop came during the start-up delay.
    bool Start();
    // Handles one command of the window or the tray menu.
    void OnCommand(int command);
    // Ends the main dialog: open dialogs are cancelled, and once the calls
    // under them have unwound, the orderly stop runs, the tray icon goes and
    // the window thread's loop ends with `exit_code`. Runs once.
    void EndDialog(int exit_code);
    // Called when the end begins (message boxes stop asking, say).
    void SetEndingHook(std::function<void()> hook) { on_ending_ = std::move(hook); }
    bool Ended() const { return ended_; }

    void SetConfigDialogFactory(ConfigDialogFactory factory) {
        config_factory_ = std::move(factory);
    }

    MainWindow& main_window() { return *main_window_; }
    CSystemTray* tray() { return tray_.get(); }

    // CMainWindowView
    void SetModuleNameText(const std::string& text) override;
    bool RunConfigurationDialog(CVELTCDUDlg& dialog) override;
    void CancelConfigurationDialog() override;
    void StartUpDelayBegins() override;
    void StartUpDelayEnded() override;
    void DispatchWaitingMessages() override;
    // Also on standard error, for a start from a terminal.
    void ShowStatus(const std::string& line) override;

private:
    void OnVeltExit();
    void CloseModalDialogs();
    void FinishEndWhenUnwound(int exit_code);
    void OnConfigure();
    void ShowAbout();
    void ShowMainWindow();
    void HideMainWindow();
    bool HasTrayIcon() const;
    velt::platform::LResult HandleMessage(velt::platform::MessageId message,
                                          velt::platform::WParam wparam,
                                          velt::platform::LParam lparam);

    QtDispatcher* qt_dispatcher_;
    std::unique_ptr<MainWindow> main_window_;
    std::unique_ptr<CSystemTray> tray_;
    ConfigDialogFactory config_factory_;
    std::function<void()> on_ending_;
    QDialog* open_config_dialog_ = nullptr;
    velt::platform::MessageId tray_menu_message_;
    bool starting_ = false;
    bool end_after_start_ = false;
    int end_code_after_start_ = 0;
    bool ended_ = false;
};

// The texts the program shows.
inline constexpr const char* kShutdownQuestion =
    "Are you sure you wish to shutdown the VELT-CDU software?";
inline constexpr const char* kProgramTitle = "VELT-CDU";
inline constexpr const char* kLoadingTooltip = "CDU Loading...";
inline constexpr const char* kNoBoardToConfigure =
    "No CDU's detect in the system to configure.\n\nPlease connect a CDU before attempting to "
    "change the configuration.";
inline constexpr int kAnimationStepMs = 500;
inline constexpr int kUnwindRetryMs = 20;

}  // namespace velt::ui
