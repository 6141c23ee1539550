/*
 * Builds a fixed-size test window from dialog-unit coordinates: the panel picture (display, key
 * indicators, lamps), LED, LCD and backlight check boxes, and the brightness, counter and warning
 * status. Every placed control with an id is stored in controls_, and handlers and Reset find
 * their widgets through Control. Create selects the Boeing layout, resets, and opens a message
 * window on the calling thread, whose handler OnMessage turns posted key-press, brightness and
 * report-request messages into calls. Toggling an output sends an LED request to the device, and
 * Reset clears the counters and presses and sends every output off.
 */
#include "tester/cdu_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <algorithm>

#include "cdupanel/dialog_units.h"
#include "cdupanel/panel_painter.h"
#include "platform/message_box.h"
#include "tester/panel_widgets.h"
#include "tester/switch_error_record.h"
#include "tester/tester_messages.h"

// The icon is compiled into this static library: nothing refers to its
// registration, so the linker would drop it unless it is called.
static void InitTesterResources() {
    Q_INIT_RESOURCE(tester);
}

using tester::DisplayButton;
using tester::KeyIndicator;
using tester::LampButton;
using velt::cdupanel::Layout;

namespace {

// Template ids; each control placed with one is stored under it in controls_ and gets it as its
// object name.
constexpr int kDisplayId = 3035;
constexpr int kFrameId = 6018;
constexpr int kBoeingId = 6016;
constexpr int kAirbusId = 6017;
constexpr int kLcdId = 6006;
constexpr int kBacklightId = 6007;
constexpr int kResetId = 6009;
constexpr int kBrightnessGroupId = 6037;
constexpr int kLevelLabelId = 6030;
constexpr int kLevelId = 6031;
constexpr int kCounterId = 6034;
constexpr int kWarningId = 6035;
constexpr int kFirstLampId = 6019;

// Key indicators use 1000 + switch number, so switch 71 is 1071; IsPressed applies the same
// offset.
int KeyId(int switch_number) {
    return 1000 + switch_number;
}
// LEDs 1–5 take 6001–6005, and later LEDs skip to 6011 on (LED 6 is 6011, LED 10 is 6015), which
// leaves 6006–6010 for the LCD, backlight and reset ids.
int CheckBoxId(int led) {
    return led <= 5 ? 6000 + led : 6010 + (led - 5);
}
// Lamp ids run on from 6019: LED 1 is 6019 and LED 10 is 6028.
int LampId(int led) {
    return kFirstLampId + led - 1;
}

QIcon TesterIcon() {
    // A function-local static runs the registration once, on the first icon request, and is
    // thread-safe by language rule.
    static const bool registered = (InitTesterResources(), true);
    (void)registered;
    QIcon icon(QStringLiteral(":/panel-tester/icon-6001.svg"));
    // The scalable image is the base, and a fixed-size bitmap is added for each listed size so the
    // system can pick one.
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/panel-tester/icon-6001-%1.png").arg(size),
                     QSize(size, size));
    }
    return icon;
}

}  // namespace

// Only builds and wires the widgets; the icon, the layout, the titled caption and the message
// window come from Create.
CCDUDlg::CCDUDlg(int32_t usage, int32_t device_id, SwitchErrorRecord& switch_errors)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint),
      usage_(usage),
      device_id_(device_id),
      switch_errors_(switch_errors) {
    setWindowTitle(QString::fromUtf8(kCaption));
    // The window size is fixed at 319×242 dialog units, converted using the current font.
    setFixedSize(velt::cdupanel::DialogUnits(font()).Size(319, 242));
    BuildControls();
    ConnectHandlers();
}

CCDUDlg::~CCDUDlg() {
    // First, so that no handed-over work can reach a window being taken apart.
    velt::platform::DestroyMessageWindow(message_window_);
}

bool CCDUDlg::Create() {
    setWindowIcon(TesterIcon());
    // setChecked emits no clicked signal, so the Boeing layout is applied here explicitly.
    static_cast<QRadioButton*>(Control(kBoeingId))->setChecked(true);
    ApplyLayout(Layout::kBoeing);
    const QString title = QStringLiteral("%1 - Device %2 - Type %3")
                              .arg(QString::fromUtf8(kCaption))
                              .arg(device_id_)
                              .arg(usage_);
    setWindowTitle(title);
    Reset();
    // The handler runs on this thread, so messages posted from board threads reach OnMessage on
    // the window thread.
    message_window_ = velt::platform::CreateMessageWindowOnThisThread(
        "#32770", title.toStdString(),
        [this](velt::platform::MessageId message, velt::platform::WParam wparam,
               velt::platform::LParam lparam) { return OnMessage(message, wparam, lparam); });
    // On false, CreateWindow deletes the dialog instead of showing it.
    return message_window_ != velt::platform::kNoWindow;
}

QWidget* CCDUDlg::Control(int id) const {
    const auto it = controls_.find(id);
    // An unknown id gives null; callers cast and use the result directly, so every id they pass
    // must already have been placed.
    return it == controls_.end() ? nullptr : it->second;
}

void CCDUDlg::Place(QWidget* widget, int id, int x, int y, int width, int height) {
    const velt::cdupanel::DialogUnits units(font());
    // Both position and size scale by the font's dialog units.
    widget->setGeometry(units.X(x), units.Y(y), units.X(width), units.Y(height));
    // The template's widths fit its own font; a box whose text is wider in
    // the font in use grows to the right rather than cut its text.
    if (auto* box = qobject_cast<QAbstractButton*>(widget); box && !box->text().isEmpty()) {
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
    }
    // Id 0 marks an anonymous control: it is placed but gets no name and cannot be found through
    // Control.
    if (id == 0) return;
    widget->setObjectName(QString::number(id));
    controls_[id] = widget;
}

void CCDUDlg::BuildControls() {
    BuildPicture();
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    // A separator one dialog unit wide divides the picture on the left from the controls that
    // start at x 194.
    Place(separator, 0, 181, 7, 1, 228);
    BuildOutputs();
    BuildStatus();
}

void CCDUDlg::BuildPicture() {
    frame_ = new QGroupBox(QStringLiteral("CDU TYPE"), this);
    frame_->setAlignment(Qt::AlignHCenter);
    const auto frame = velt::cdupanel::FrameRect();
    Place(frame_, kFrameId, frame.x, frame.y, frame.width, frame.height);

    display_ = new DisplayButton(this);
    const auto display = velt::cdupanel::DisplayRect();
    Place(display_, kDisplayId, display.x, display.y, display.width, display.height);

    // A switch with no place in the picture gets no indicator, so presses on it are counted but
    // not shown.
    for (const int n : velt::cdupanel::AllSwitches()) {
        const auto place = velt::cdupanel::KeyPlace(n);
        if (!place) continue;
        auto* key = new KeyIndicator(n, this);
        Place(key, KeyId(n), place->x, place->y, place->width, place->height);
        keys_[n] = key;
    }
    for (int led = 1; led <= velt::cdupanel::kLampCount; ++led) {
        // A lamp that exists only on the Airbus layout is placed at its Airbus position;
        // ApplyLayout hides the lamps that are not in the current layout.
        auto place = velt::cdupanel::LampRect(led, Layout::kBoeing);
        if (!place) place = velt::cdupanel::LampRect(led, Layout::kAirbus);
        if (!place) continue;
        Place(new LampButton(this), LampId(led), place->x, place->y, place->width, place->height);
    }
}

void CCDUDlg::BuildOutputs() {
    Place(new QGroupBox(QStringLiteral("Device Type"), this), 0, 194, 7, 116, 32);
    Place(new QRadioButton(QStringLiteral("Boeing"), this), kBoeingId, 207, 20, 37, 10);
    Place(new QRadioButton(QStringLiteral("Airbus"), this), kAirbusId, 258, 20, 36, 10);
    Place(new QGroupBox(QStringLiteral("Outputs"), this), 0, 194, 46, 116, 92);
    for (int led = 1; led <= velt::cdupanel::kLampCount; ++led) {
        // Two columns of five: LEDs 1–5 sit at x 206 and LEDs 6–10 at x 250, with rows 12 units
        // apart from y 60. For example, LED 7 is row 1 at (250, 72), and LED 10's label is given
        // more width.
        const int row = (led - 1) % 5;
        const int x = led <= 5 ? 206 : 250;
        const int width = led == 10 ? 38 : 34;
        Place(new QCheckBox(QStringLiteral("LED %1").arg(led), this), CheckBoxId(led), x,
              60 + 12 * row, width, 10);
    }
    Place(new QCheckBox(QStringLiteral("LCD"), this), kLcdId, 206, 120, 29, 10);
    Place(new QCheckBox(QStringLiteral("Back Lighting"), this), kBacklightId, 250, 120, 55, 10);
}

void CCDUDlg::BuildStatus() {
    Place(new QGroupBox(QStringLiteral("Brightness"), this), kBrightnessGroupId, 194, 146, 118, 32);
    auto* label = new QLabel(QStringLiteral("Current Level:"), this);
    Place(label, kLevelLabelId, 206, 160, 47, 8);
    level_ = new QLineEdit(this);
    level_->setReadOnly(true);
    Place(level_, kLevelId, 257, 158, 23, 12);
    // A label wider in the font in use than in the template's pushes the
    // level box right; the group has room for it.
    const int label_width = label->sizeHint().width();
    if (label_width > label->width()) {
        // gap keeps the template's spacing between the label and the box after the label grows.
        const int gap = level_->x() - label->geometry().right();
        label->resize(label_width, label->height());
        level_->move(label->geometry().right() + gap, level_->y());
    }
    counter_ = new QLabel(QStringLiteral("No inputs received."), this);
    counter_->setAlignment(Qt::AlignCenter);
    Place(counter_, kCounterId, 194, 184, 118, 8);
    warning_ = new QLabel(QStringLiteral("Possible Switch Error Detected"), this);
    warning_->setAlignment(Qt::AlignCenter);
    QPalette red = warning_->palette();
    red.setColor(QPalette::WindowText, velt::cdupanel::kWarningText);
    warning_->setPalette(red);
    // The warning stays hidden until RaiseSwitchError, and Reset hides it again.
    warning_->hide();
    Place(warning_, kWarningId, 194, 201, 118, 8);
    auto* reset = new QPushButton(QStringLiteral("&Reset"), this);
    reset->setAutoDefault(false);  // Enter must not reset
    Place(reset, kResetId, 228, 221, 50, 14);
}

void CCDUDlg::ConnectHandlers() {
    // Each handler is bound by id to clicked, which fires on user clicks but not on setChecked, so
    // Reset's unchecking triggers no handler.
    auto clicked = [this](int id, auto handler) {
        connect(static_cast<QAbstractButton*>(Control(id)), &QAbstractButton::clicked, this,
                handler);
    };
    clicked(kBoeingId, [this] { ApplyLayout(Layout::kBoeing); });
    clicked(kAirbusId, [this] { ApplyLayout(Layout::kAirbus); });
    for (int led = 1; led <= velt::cdupanel::kLampCount; ++led) {
        clicked(CheckBoxId(led), [this, led] { OnLedClicked(led); });
        // The lamp and its check box share one handler, which keeps the two in step.
        clicked(LampId(led), [this, led] { OnLedClicked(led); });
    }
    clicked(kLcdId, [this] { OnLcdClicked(); });
    clicked(kDisplayId, [this] { OnDisplayClicked(); });
    clicked(kBacklightId, [this] { OnBacklightClicked(); });
    clicked(kResetId, [this] { Reset(); });
}

void CCDUDlg::ApplyLayout(Layout layout) {
    const bool airbus = layout == Layout::kAirbus;
    frame_->setTitle(airbus ? QStringLiteral("Airbus Layout") : QStringLiteral("Boeing Layout"));
    // Switches 71 and 72 are shown only on the Airbus layout.
    for (const int n : {71, 72}) keys_.at(n)->setVisible(airbus);
    // LED 1 is Boeing-only and LEDs 6–10 are Airbus-only, both as check box and as lamp.
    Control(CheckBoxId(1))->setEnabled(!airbus);
    for (int led = 6; led <= 10; ++led) Control(CheckBoxId(led))->setEnabled(airbus);
    Control(LampId(1))->setVisible(!airbus);
    for (int led = 6; led <= 10; ++led) Control(LampId(led))->setVisible(airbus);
    key_count_ = velt::cdupanel::KeyCount(layout);
    // Every layout change clears the presses and turns all outputs off.
    Reset();
    // layout_shifted_ records whether the keys sit in Airbus positions, so choosing the same
    // layout twice moves nothing.
    if (airbus != layout_shifted_) {
        MoveLiftedKeys(airbus ? -1 : 1);
        layout_shifted_ = airbus;
    }
}

// Pixels, not dialog units: the keys move by the lift's count of pixels.
void CCDUDlg::MoveLiftedKeys(int direction) {
    for (const auto& [n, key] : keys_) {
        const int lift = velt::cdupanel::AirbusLift(n);
        // Airbus passes -1, so a lift of 4 moves the key 4 pixels up, and returning to Boeing
        // moves it back down.
        if (lift != 0) key->move(key->x(), key->y() + direction * lift);
    }
}

void CCDUDlg::Reset() {
    pressed_keys_.clear();
    display_on_ = false;
    inputs_received_ = 0;
    ShowCounter();
    display_->SetOn(false);
    for (const auto& [n, key] : keys_) key->SetPressed(false);
    for (int led = 1; led <= velt::cdupanel::kLampCount; ++led) {
        static_cast<QAbstractButton*>(Control(CheckBoxId(led)))->setChecked(false);
        static_cast<QAbstractButton*>(Control(LampId(led)))->setChecked(false);
    }
    static_cast<QAbstractButton*>(Control(kLcdId))->setChecked(false);
    static_cast<QAbstractButton*>(Control(kBacklightId))->setChecked(false);
    // The outputs are sent off explicitly, because unchecking the boxes above ran none of their
    // handlers.
    for (int led = 1; led <= velt::cdupanel::kLampCount; ++led) SendLed(led, false);
    SendLed(tester::kDisplayLed, false);
    SendLed(tester::kBacklightLed, false);
    level_->clear();
    // Applies the now unchecked backlight box, which disables the brightness controls.
    OnBacklightClicked();
    warning_->hide();
    switch_errors_.ClearBeep();
}

void CCDUDlg::ShowCounter() {
    counter_->setText(QStringLiteral("%1 Inputs received").arg(inputs_received_));
}

void CCDUDlg::OnLedClicked(int led) {
    auto* lamp = static_cast<QAbstractButton*>(Control(LampId(led)));
    // The new state is the opposite of the lamp's, and it is written to both widgets before the
    // request goes out.
    const bool on = !lamp->isChecked();
    lamp->setChecked(on);
    static_cast<QAbstractButton*>(Control(CheckBoxId(led)))->setChecked(on);
    SendLed(led, on);
}

void CCDUDlg::OnLcdClicked() {
    // A check box has already toggled when clicked fires, so its state here is the new one.
    display_on_ = static_cast<QAbstractButton*>(Control(kLcdId))->isChecked();
    SendLed(tester::kDisplayLed, display_on_);
    display_->SetOn(display_on_);
}

void CCDUDlg::OnDisplayClicked() {
    auto* lcd = static_cast<QAbstractButton*>(Control(kLcdId));
    // Clicking the picture's display toggles the LCD box and then takes the same path as a click
    // on that box.
    lcd->setChecked(!lcd->isChecked());
    OnLcdClicked();
}

void CCDUDlg::OnBacklightClicked() {
    const bool on = static_cast<QAbstractButton*>(Control(kBacklightId))->isChecked();
    if (!on) level_->clear();
    for (const int id : {kBrightnessGroupId, kLevelLabelId, kLevelId}) {
        Control(id)->setEnabled(on);
    }
    SendLed(tester::kBacklightLed, on);
}

void CCDUDlg::OnKeyPress(int32_t switch_number, int64_t wall_ms) {
    // Every press is counted, including presses on switches that have no indicator.
    ++inputs_received_;
    ShowCounter();
    const auto key = keys_.find(switch_number);
    if (key == keys_.end()) return;
    pressed_keys_.insert(KeyId(switch_number));
    key->second->SetPressed(true);
    // When the record returns true for this press time, the warning is raised.
    if (switch_errors_.RecordPress(wall_ms)) RaiseSwitchError();
}

void CCDUDlg::RaiseSwitchError() {
    warning_->show();
    // The warning shows on every report, but the beep sounds only when TakeBeep returns true.
    if (switch_errors_.TakeBeep()) {
        velt::platform::MessageBeep(velt::platform::MessageBoxIcon::kError);
    }
}

void CCDUDlg::OnBrightness(int32_t level) {
    level_->setText(QString::number(level));
}

velt::platform::LResult CCDUDlg::OnMessage(velt::platform::MessageId message,
                                           velt::platform::WParam wparam,
                                           velt::platform::LParam lparam) {
    if (message == tester::kKeyPressMessage) {
        // wparam carries the switch number and lparam the wall-clock milliseconds posted by
        // ProcessInput.
        OnKeyPress(static_cast<int32_t>(wparam), static_cast<int64_t>(lparam));
    } else if (message == tester::kBrightnessMessage) {
        // The level goes back through intptr_t, mirroring how ProcessBrightness packed it, so
        // negative levels survive.
        OnBrightness(static_cast<int32_t>(static_cast<intptr_t>(wparam)));
    } else if (message == tester::ReportRequestMessage()) {
        // A report request returns 0 when posting the report succeeds and -1 otherwise; every
        // other message returns 0.
        return tester::PostTestReport(device_id_) ? 0 : -1;
    }
    return 0;
}

void CCDUDlg::SendLed(int32_t led, bool on) const {
    tester::SendLedRequest(device_id_, led, on);
}

// Return and Enter would press a default button and Escape would reject, so these keys are
// swallowed and all others go to QDialog.
void CCDUDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}

void CCDUDlg::closeEvent(QCloseEvent* event) {
    event->ignore();  // only Uninitialize ends a test window
}

void CCDUDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window is centred on the screen's available area only on its first show, so a window the
    // user has moved stays put when shown again.
    if (centred_) return;
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
        QRect area = geometry();
        area.moveCenter(screen->availableGeometry().center());
        move(area.topLeft());
    }
}
