#pragma once

// The about box: program name, version line, legal notice and the module
// the settings name.

#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

namespace velt::ui {

class CAboutDlg final : public QDialog {
public:
    CAboutDlg(const std::string& settings_path, QWidget* parent = nullptr);

    QLabel* version_line() const { return version_; }
    QLabel* legal_notice() const { return legal_; }
    QLineEdit* module_field() const { return module_; }

private:
    QLabel* version_;
    QLabel* legal_;
    QLineEdit* module_;
};

// "Version " and the formatted version text of the build.
QString VersionLine();
// The legal-notice text the build was given; empty when none.
QString LegalNotice();

}  // namespace velt::ui
