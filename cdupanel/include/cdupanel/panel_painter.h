#pragma once

// Drawing of the CDU picture's parts, shared by the test module's window and
// the virtual board's panel.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>
#include <QTransform>

class QPainter;
class QPalette;

namespace velt::cdupanel {

struct Rect;

inline const QColor kPressedKey{0, 255, 0};  // green
inline const QColor kIdleKey{255, 0, 0};     // red
inline const QColor kKeyText{0, 0, 255};     // blue
inline const QColor kDisplayOn{0, 0, 255};   // blue
inline const QColor kWarningText{255, 0, 0};
inline const QColor kLampOn{255, 191, 0};  // amber
inline const QColor kLampOff{64, 56, 40};

QFont KeyFont();      // Arial 7.5 point
QFont DisplayFont();  // Arial 15 point

QRect ToQRect(const Rect& rect);

// A key: `text` centred in blue on green (pressed) or red, inside a 3-D
// frame, light at top and left, shadow at bottom and right.
void PaintKey(QPainter& painter, const QRect& rect, const QString& text, bool pressed,
              const QPalette& palette);
// The display: an etched frame; when on, "No SYNC" in white on blue,
// otherwise the window's background.
void PaintDisplay(QPainter& painter, const QRect& rect, bool on, const QPalette& palette);
// A lamp: a round light, bright when on.
void PaintLamp(QPainter& painter, const QRect& rect, bool on, const QPalette& palette);

// Maps the picture (the frame rectangle, dialog units) into a widget of the
// given size: one scale for both axes, centred, with a small margin.
QTransform PanelTransform(const QSizeF& widget_size);

}  // namespace velt::cdupanel
