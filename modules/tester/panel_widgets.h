#pragma once

// The owner-drawn parts of the test window's panel picture.

#include <QAbstractButton>
#include <QRadioButton>

namespace tester {

// One key's indicator: its switch number on green once pressed, red before.
class KeyIndicator : public QAbstractButton {
public:
    KeyIndicator(int switch_number, QWidget* parent);

    void SetPressed(bool pressed);
    bool pressed() const { return pressed_; }
    int switch_number() const { return switch_number_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int switch_number_;
    bool pressed_ = false;
};

// The panel's display: "No SYNC" on blue while the display output is on.
class DisplayButton : public QAbstractButton {
public:
    explicit DisplayButton(QWidget* parent);

    void SetOn(bool on);
    bool on() const { return on_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
};

// A lamp: a radio button that a click does not check; its owner decides.
class LampButton : public QRadioButton {
public:
    explicit LampButton(QWidget* parent);

protected:
    void nextCheckState() override {}
};

}  // namespace tester
