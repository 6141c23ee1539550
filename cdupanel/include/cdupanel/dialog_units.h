#pragma once

// Window sizes given in dialog units, turned into pixels for the font in
// use: a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height. The desktop's scale
// factor is in the font's metrics already.

#include <QFont>
#include <QSize>

namespace velt::cdupanel {

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QSize Size(int width_units, int height_units) const {
        return {X(width_units), Y(height_units)};
    }

    int base_width() const { return base_width_; }
    int base_height() const { return base_height_; }

private:
    int base_width_;   // average character width, pixels
    int base_height_;  // character height, pixels
};

}  // namespace velt::cdupanel
