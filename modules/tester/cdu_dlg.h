#pragma once

#include <QDialog>

#include <cstdint>
#include <map>
#include <set>

#include "cdupanel/panel_layout.h"
#include "platform/message_windows.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class SwitchErrorRecord;

namespace tester {
class DisplayButton;
class KeyIndicator;
class LampButton;
}  // namespace tester

// One device's test window: the panel picture whose keys light as they are
// pressed, the output boxes and the counters. Lives on the window thread;
// other threads reach it only through its message window.
class CCDUDlg : public QDialog {
public:
    CCDUDlg(int32_t usage, int32_t device_id, SwitchErrorRecord& switch_errors);
    ~CCDUDlg() override;

    // The dialog's initialisation and its message window; false when the
    // calling thread runs no dispatcher (nothing could reach the window).
    bool Create();

    // On the window thread: a key press at `wall_ms`, a brightness reading.
    void OnKeyPress(int32_t switch_number, int64_t wall_ms);
    void OnBrightness(int32_t level);

    velt::platform::WindowHandle message_window() const { return message_window_; }
    // The control with this template id, or null.
    QWidget* Control(int id) const;

    int key_count() const { return key_count_; }
    bool layout_shifted() const { return layout_shifted_; }
    int inputs_received() const { return inputs_received_; }
    bool display_on() const { return display_on_; }
    bool IsPressed(int switch_number) const { return pressed_keys_.count(1000 + switch_number); }

    static constexpr const char* kCaption = "Pultrix Test Module";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // Escape does nothing
    void showEvent(QShowEvent* event) override;

private:
    void BuildControls();
    void BuildPicture();
    void BuildOutputs();
    void BuildStatus();
    void Place(QWidget* widget, int id, int x, int y, int width, int height);
    void ConnectHandlers();

    void ApplyLayout(velt::cdupanel::Layout layout);
    void MoveLiftedKeys(int direction);
    void Reset();
    void ShowCounter();
    void OnLedClicked(int led);
    void OnLcdClicked();
    void OnDisplayClicked();
    void OnBacklightClicked();
    void RaiseSwitchError();
    velt::platform::LResult OnMessage(velt::platform::MessageId message,
                                      velt::platform::WParam wparam, velt::platform::LParam lparam);
    void SendLed(int32_t led, bool on) const;

    // Set since the last reset: indicator ids (1000 + switch).
    std::set<int> pressed_keys_;
    const int32_t usage_;
    const int32_t device_id_;
    int key_count_ = 0;
    bool layout_shifted_ = false;
    int inputs_received_ = 0;
    bool display_on_ = false;
    SwitchErrorRecord& switch_errors_;

    std::map<int, QWidget*> controls_;
    std::map<int, tester::KeyIndicator*> keys_;
    tester::DisplayButton* display_ = nullptr;
    QGroupBox* frame_ = nullptr;
    QLineEdit* level_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* warning_ = nullptr;
    bool centred_ = false;
    velt::platform::WindowHandle message_window_ = velt::platform::kNoWindow;
};
