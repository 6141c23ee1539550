#pragma once

#include <string>

class CVELTCDUDlg;

// What the controller core needs of a front end: the main window's module
// name field and the configuration dialog. The Qt front end shows them; the
// headless one logs the text and cancels the dialog.
class CMainWindowView {
public:
    virtual ~CMainWindowView() = default;
    // The text field that shows the loaded module's name.
    virtual void SetModuleNameText(const std::string& text) = 0;
    // Runs the configuration dialog modally; true when the user saved.
    virtual bool RunConfigurationDialog(CVELTCDUDlg& dialog) = 0;
    // Ends an open configuration dialog as if the user cancelled it.
    virtual void CancelConfigurationDialog() {}
    // One line of what the controller is doing or why something failed, for
    // a front end that has no window to show it in (one line, no newline).
    virtual void ShowStatus(const std::string& line) { (void)line; }
    // The board table may have changed: called before each module load.
    virtual void BoardTableFilled() {}
    // Start-up: the load delay begins (the tray icon animates, its menu is
    // locked) and ends (the icon stands still, the menu answers).
    virtual void StartUpDelayBegins() {}
    virtual void StartUpDelayEnded() {}
    // Each step of the load delay first lets the window system handle what
    // is waiting for it (timers, paints, input).
    virtual void DispatchWaitingMessages() {}
};
