/*
 * Builds one board's window: a PanelWidget filling the top and a fixed-height row of controls
 * below it. User input becomes control lines handed to the CommandSink. Panel keys send "press"
 * and "release", and the light slider sends "brightness". SetView takes each new view of the board
 * and updates the panel, the slider and the status text. Losing activation or closing the window
 * releases every held key.
 */
#include "board_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include "i2c_devices.h"
#include "panel_widget.h"

namespace velt::vboard::gui {

BoardWindow::BoardWindow(const BoardSetup& setup, CommandSink commands, QWidget* parent)
    : QWidget(parent), serial_(setup.serial), commands_(std::move(commands)) {
    setWindowTitle(QStringLiteral("%1 %2 - velt-vboard")
                       .arg(QString::fromLatin1(BoardTypeName(setup.type).data(),
                                                static_cast<int>(BoardTypeName(setup.type).size())),
                            QString::fromStdString(setup.serial)));
    panel_ = new PanelWidget([this](int number, bool down) {
        // For example, key 5 going down on board 0000AB01 sends "press 0000AB01 5".
        commands_((down ? "press " : "release ") + serial_ + " " + std::to_string(number));
    });
    auto* column = new QVBoxLayout(this);
    // No margin or spacing above the picture: an outside test finds the
    // panel at the client area's (0,0), controls below it.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(panel_, 1);
    column->addWidget(MakeControls());
    ShowStatus();
}

QWidget* BoardWindow::MakeControls() {
    auto* controls = new QWidget;
    controls->setFixedHeight(kControlsHeight);
    auto* row = new QHBoxLayout(controls);
    layout_choice_ = new QComboBox;
    layout_choice_->addItem(QStringLiteral("Boeing"));
    layout_choice_->addItem(QStringLiteral("Airbus"));
    connect(layout_choice_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index 1 is "Airbus" by the order the items were added above; any other index is Boeing.
        // Only the picture changes, and no control line is sent.
        panel_->SetPanelLayout(index == 1 ? cdupanel::Layout::kAirbus : cdupanel::Layout::kBoeing);
    });
    sensor_slider_ = new QSlider(Qt::Horizontal);
    sensor_slider_->setRange(0, BrightnessConverter::kMaxValue);
    sensor_slider_->setToolTip(QStringLiteral("The light the panel's brightness sensor sees"));
    sensor_value_ = new QLabel;
    // Wide enough for four digits, so the row does not shift as the number grows.
    sensor_value_->setMinimumWidth(sensor_value_->fontMetrics().horizontalAdvance("0000"));
    connect(sensor_slider_, &QSlider::valueChanged, this, [this](int raw) {
        sensor_value_->setNum(raw);
        // valueChanged fires on every step of a drag, so each step sends its own brightness line.
        commands_("brightness " + serial_ + " " + std::to_string(raw));
    });
    status_ = new QLabel;
    row->addWidget(new QLabel(QStringLiteral("Layout")));
    row->addWidget(layout_choice_);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("Light")));
    row->addWidget(sensor_slider_, 1);
    row->addWidget(sensor_value_);
    row->addSpacing(8);
    row->addWidget(status_);
    return controls;
}

void BoardWindow::SetView(const PanelView& view) {
    panel_->SetView(view);
    // A value set elsewhere (a control line) moves the slider, but not under
    // the user's hand.
    if (!sensor_slider_->isSliderDown() && sensor_slider_->value() != view.brightness) {
        // Blocking signals keeps the board's own value from going back out as a fresh brightness
        // command.
        const QSignalBlocker quiet(sensor_slider_);
        sensor_slider_->setValue(view.brightness);
    }
    // Shows the slider's value, which stays on the user's setting while they drag.
    sensor_value_->setNum(sensor_slider_->value());
    ShowStatus();
}

void BoardWindow::ShowStatus() {
    const PanelView& view = panel_->View();
    if (!view.plugged) {
        status_->setText(QStringLiteral("unplugged"));
        return;
    }
    // Integer percent of a 0 to 255 light: 255 gives 100%, and 128 gives 50% (12800 / 255 rounded
    // down).
    status_->setText(QStringLiteral("Keys lit %1%").arg(view.key_light * 100 / 255));
}

void BoardWindow::changeEvent(QEvent* event) {
    // Once the window is no longer active, its key releases go elsewhere, so held keys are let go
    // now.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        panel_->ReleaseAll();
    }
    QWidget::changeEvent(event);
}

void BoardWindow::closeEvent(QCloseEvent* event) {
    panel_->ReleaseAll();
    QWidget::closeEvent(event);
}

}  // namespace velt::vboard::gui
