/*
 * Draws the CDU picture's keys, display and lamps with a QPainter, in colours and fonts fixed
 * here, and builds the transform that fits the picture into a widget. Each paint function saves
 * and restores the painter, so the pens, brushes, fonts and hints set inside it do not leak to the
 * caller.
 */
#include "cdupanel/panel_painter.h"

#include <algorithm>

#include <qdrawutil.h>
#include <QPainter>
#include <QPalette>

#include "cdupanel/panel_layout.h"

namespace velt::cdupanel {
namespace {

QFont Arial(qreal points) {
    QFont font(QStringLiteral("Arial"));
    // The style hint lets font matching fall back to a sans-serif family where Arial is not
    // installed.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

constexpr int kPanelMargin = 4;  // pixels around the picture

}  // namespace

QFont KeyFont() {
    return Arial(7.5);
}

QFont DisplayFont() {
    return Arial(15);
}

QRect ToQRect(const Rect& rect) {
    return {rect.x, rect.y, rect.width, rect.height};
}

void PaintKey(QPainter& painter, const QRect& rect, const QString& text, bool pressed,
              const QPalette& palette) {
    painter.save();
    painter.fillRect(rect, pressed ? kPressedKey : kIdleKey);
    // Light at top and left, shadow at bottom and right, one pixel wide.
    painter.setPen(palette.color(QPalette::Midlight));
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(palette.color(QPalette::Dark));
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.setFont(KeyFont());
    painter.setPen(kKeyText);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

void PaintDisplay(QPainter& painter, const QRect& rect, bool on, const QPalette& palette) {
    painter.save();
    // An etched frame: a sunken line with a raised one inside.
    qDrawShadeRect(&painter, rect, palette, true, 1, 0, nullptr);
    // Inset by two pixels so the fill leaves the frame's lines visible.
    const QRect inside = rect.adjusted(2, 2, -2, -2);
    if (on) {
        painter.fillRect(inside, kDisplayOn);
        painter.setFont(DisplayFont());
        painter.setPen(Qt::white);
        painter.drawText(inside, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("No SYNC"));
    } else {
        painter.fillRect(inside, palette.color(QPalette::Window));
    }
    painter.restore();
}

void PaintLamp(QPainter& painter, const QRect& rect, bool on, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The light is a circle in the largest square centred in the rect, so an 8x10 lamp rect gets
    // an 8-pixel circle. The half-pixel inset keeps the one-pixel outline inside that square.
    const int side = std::min(rect.width(), rect.height());
    QRectF light(0, 0, side, side);
    light.moveCenter(QRectF(rect).center());
    painter.setPen(QPen(palette.color(QPalette::Dark), 1));
    painter.setBrush(on ? kLampOn : kLampOff);
    painter.drawEllipse(light.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

QTransform PanelTransform(const QSizeF& widget_size) {
    const QRectF frame = ToQRect(FrameRect());
    // The margin comes off both sides. The clamp to 1 keeps the scale positive for a widget
    // smaller than its margins.
    const qreal width = std::max<qreal>(widget_size.width() - 2 * kPanelMargin, 1);
    const qreal height = std::max<qreal>(widget_size.height() - 2 * kPanelMargin, 1);
    // The smaller ratio wins, so the whole frame fits. A 181x244 widget leaves 173x236, which
    // gives min(173/165, 236/228) ≈ 1.035, with the picture centred at left ≈ 5.1 and top 4.
    const qreal scale = std::min(width / frame.width(), height / frame.height());
    const qreal left = (widget_size.width() - frame.width() * scale) / 2;
    const qreal top = (widget_size.height() - frame.height() * scale) / 2;
    QTransform transform;
    transform.translate(left, top);
    transform.scale(scale, scale);
    // This step applies to points first: the frame's top-left (7, 7) moves to the origin, is
    // scaled, and then lands at (left, top).
    transform.translate(-frame.left(), -frame.top());
    return transform;
}

}  // namespace velt::cdupanel
