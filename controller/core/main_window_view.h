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
};
