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
};
