#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/module_call_gate.h"
#include "core/module_list.h"

class LogWriter;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;
class CComboSub;

// What the configuration dialog is given by whoever opens it.
struct ConfigDlgContext {
    std::vector<std::string> board_keys;  // in key order
    std::string settings_path;
    LogWriter* log = nullptr;
    // Identify; the button stays disabled without them.
    std::function<bool(const std::string& key, bool lit)> identify_lights;
    std::function<void(const std::string& key)> identify_restore;
};

// The configuration dialog: module choice, board assignments, debug logging
// and load delay. Switches reach it from board threads while it is open.
class CConfigDlg : public QDialog, public SwitchSink {
    Q_OBJECT

public:
    explicit CConfigDlg(ConfigDlgContext context, QWidget* parent = nullptr);
    ~CConfigDlg() override;

    // Fills the lists from the module folders and the settings. False, after
    // the error box, when no module was found: the dialog counts as cancelled.
    bool OnInitDialog();

    // Board thread: shows the switch in the board's row.
    void OnSwitch(const std::string& board_key, int32_t number, int32_t direction) override;

    void done(int result) override;

    // Identify blinks this long, in steps of this length.
    static constexpr int kBlinkMs = 2000;
    static constexpr int kBlinkStepMs = 250;

private:
    void BuildControls();
    void FillModules();
    void FillBoards();
    QString AssignmentText(int32_t usage) const;
    const ModuleInfo* SelectedModule() const;
    void OnModuleChosen(int index);
    void OnCellClicked(int row, int column);
    void OnEditEnded(int row, int column, bool has_text, const QString& text);
    void ShowSwitch(const QString& key, int number, int direction);
    void OnConfigure();
    void OnSave();
    void OnIdentify();
    void BlinkStep();
    void StopIdentify();

    ConfigDlgContext context_;
    std::string configured_path_;
    std::vector<ModuleInfo> modules_found_;  // by module list index
    QComboBox* modules_ = nullptr;
    QPushButton* configure_ = nullptr;
    QTableWidget* boards_ = nullptr;
    QPushButton* identify_ = nullptr;
    QCheckBox* debug_ = nullptr;
    QLineEdit* delay_ = nullptr;
    QPointer<CComboSub> in_place_;
    QTimer blink_timer_;
    std::string blinking_key_;
    int blink_step_ = 0;
};
