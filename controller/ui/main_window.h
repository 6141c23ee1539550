#pragma once

// The controller's main window "VELT-Pultrix": the configured module's name
// and the Hide and Shutdown buttons. Every button and key becomes a command
// number handed to the owner; the window itself decides nothing.

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velt::ui {

inline constexpr int kCommandOk = 1;
inline constexpr int kCommandHide = 2;
inline constexpr int kCommandShutdown = 3;
inline constexpr int kCommandExit = 32771;
inline constexpr int kCommandConfigure = 32772;
inline constexpr int kCommandShowWindow = 32773;
inline constexpr int kCommandAbout = 32774;

class MainWindow final : public QDialog {
public:
    using CommandHandler = std::function<void(int command)>;
    explicit MainWindow(CommandHandler on_command);

    void SetModuleNameText(const QString& text);
    // A line under the buttons that says why the window shows (no tray).
    void ShowNote(const QString& text);

    QLineEdit* module_field() const { return field_; }
    QPushButton* hide_button() const { return hide_button_; }
    QPushButton* shutdown_button() const { return shutdown_button_; }
    QLabel* note() const { return note_; }

    // Enter and Escape end a dialog; here they are commands 1 and 2.
    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CommandHandler on_command_;
    QLineEdit* field_;
    QPushButton* hide_button_;
    QPushButton* shutdown_button_;
    QLabel* note_;
};

}  // namespace velt::ui
