#include "cdupanel/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace velt::cdupanel {
namespace {

// The average width is taken over the letters, rounded to nearest, as the
// system that defined dialog units does.
int AverageCharWidth(const QFontMetrics& metrics) {
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int total = metrics.horizontalAdvance(kLetters);
    return (total / 26 + 1) / 2;
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    base_width_ = AverageCharWidth(metrics);
    base_height_ = metrics.height();
    if (base_width_ < 1) base_width_ = 1;
    if (base_height_ < 1) base_height_ = 1;
}

int DialogUnits::X(int units) const {
    return (units * base_width_ + 2) / 4;
}

int DialogUnits::Y(int units) const {
    return (units * base_height_ + 4) / 8;
}

}  // namespace velt::cdupanel
