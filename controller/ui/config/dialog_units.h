#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QSize>

// Dialog units as Windows counts them for a font: a horizontal unit is a
// quarter of the font's average character width, a vertical one an eighth
// of its height.
inline QSize FromDialogUnits(const QFont& font, int width, int height) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int base_x = (letters / 26 + 1) / 2;
    const int base_y = metrics.height();
    return QSize(width * base_x / 4, height * base_y / 8);
}
