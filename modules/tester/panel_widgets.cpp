/*
 * Implements the owner-drawn panel widgets: each setter stores its state and calls update(), and
 * paintEvent hands that state, the widget's rect and its palette to the cdupanel painters.
 */
#include "tester/panel_widgets.h"

#include <QPainter>

#include "cdupanel/panel_painter.h"

namespace tester {

KeyIndicator::KeyIndicator(int switch_number, QWidget* parent)
    : QAbstractButton(parent), switch_number_(switch_number) {
    // Disabled, so a click never acts on the indicator; only SetPressed changes what it shows.
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
}

void KeyIndicator::SetPressed(bool pressed) {
    pressed_ = pressed;
    update();
}

void KeyIndicator::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    velt::cdupanel::PaintKey(painter, rect(), QString::number(switch_number_), pressed_, palette());
}

DisplayButton::DisplayButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void DisplayButton::SetOn(bool on) {
    on_ = on;
    update();
}

void DisplayButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    velt::cdupanel::PaintDisplay(painter, rect(), on_, palette());
}

LampButton::LampButton(QWidget* parent) : QRadioButton(parent) {
    // Not auto-exclusive, so checking one lamp never unchecks the other lamps that share its
    // parent.
    setAutoExclusive(false);
}

}  // namespace tester
