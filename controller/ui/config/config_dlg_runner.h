#pragma once

#include <QPointer>

class CConfigDlg;
class CVELTCDUDlg;
class QWidget;

// How the front end's view runs the configuration dialog for the main
// dialog: RunConfigurationDialog calls Run, CancelConfigurationDialog calls
// Cancel. Window thread only.
class ConfigDlgRunner {
public:
    // Runs the dialog modally while it receives the switches; true after Save.
    bool Run(CVELTCDUDlg& main, QWidget* parent);
    // Ends an open dialog as Cancel; nothing when none is open.
    void Cancel();
    // The open dialog, or null.
    CConfigDlg* Open() const { return open_; }

private:
    QPointer<CConfigDlg> open_;
};
