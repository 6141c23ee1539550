#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

class CVELTCDUDlg;
class QWidget;

// The configuration dialog for the main dialog, ready to run modally: filled
// in, and receiving the boards' switches (their scanning switched on where
// it was off) until it is destroyed. Null, after the error box, when no
// module was found: the dialog then counts as cancelled. Window thread only.
std::unique_ptr<QDialog> MakeConfigDlg(CVELTCDUDlg& main, QWidget* parent);

// Runs MakeConfigDlg's dialog for a view: RunConfigurationDialog calls Run,
// CancelConfigurationDialog calls Cancel.
class ConfigDlgRunner {
public:
    // True after Save.
    bool Run(CVELTCDUDlg& main, QWidget* parent);
    // Ends an open dialog as Cancel; nothing when none is open.
    void Cancel();
    // The open dialog, or null.
    QDialog* Open() const { return open_; }

private:
    QPointer<QDialog> open_;
};
