// The CDU picture's tables and drawing, shared by the test module and the
// virtual panel: a slip in a table shows in both.

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QtTest>

#include "cdupanel/panel_layout.h"
#include "cdupanel/panel_painter.h"
#include "test_support/qt_test_main.h"

using namespace velt::cdupanel;

namespace {

// Rectangles are half-open, so touching edges do not count as overlap: {0,0,10,10} and {10,0,5,5}
// fail at 10 < 10.
bool Overlap(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Inner may share any edge with outer.
bool Inside(const Rect& inner, const Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

}  // namespace

// Each private slot is one test case, run by VELT_QTEST_MAIN.
class CduPanelTest : public QObject {
    Q_OBJECT

private slots:
    void everyKeyHasOnePlace() {
        // Switches 1 to 72 have a place except 24, and 0, 73 and 74 have none, which gives the 71
        // switches.
        for (int n = 0; n <= 74; ++n) {
            const bool expected = n >= 1 && n <= 72 && n != 24;
            QCOMPARE(KeyPlace(n).has_value(), expected);
        }
        QCOMPARE(int(AllSwitches().size()), 71);
        // Spot checks against the template: a side key, a small key, an Airbus key.
        QCOMPARE(*KeyPlace(64), (Rect{149, 36, 16, 8}));
        QCOMPARE(*KeyPlace(1), (Rect{138, 124, 12, 10}));
        QCOMPARE(*KeyPlace(71), (Rect{51, 161, 12, 10}));
        // The Boeing layout has 70 keys and the Airbus layout 72; switch 71 has no Boeing
        // rectangle, and the same switch can sit at a different height in each layout, as switch
        // 14 shows at 140 and 135.
        QCOMPARE(KeyCount(Layout::kBoeing), 70);
        QCOMPARE(KeyCount(Layout::kAirbus), 72);
        QVERIFY(!KeyRect(71, Layout::kBoeing));
        QCOMPARE(KeyRect(14, Layout::kAirbus)->y, 135);
        QCOMPARE(KeyRect(23, Layout::kAirbus)->y, 145);
        QCOMPARE(KeyRect(14, Layout::kBoeing)->y, 140);
        QCOMPARE(KeyRect(13, Layout::kAirbus)->y, 147);
    }

    void keysNeverOverlap() {
        // In each layout every key, lamp and the display must lie inside the frame, and no two may
        // overlap; a failure message gives the indexes in parts.
        for (Layout layout : {Layout::kBoeing, Layout::kAirbus}) {
            std::vector<Rect> parts;
            for (int n : AllSwitches()) {
                if (auto rect = KeyRect(n, layout)) parts.push_back(*rect);
            }
            for (int led = 1; led <= kLampCount; ++led) {
                if (auto rect = LampRect(led, layout)) parts.push_back(*rect);
            }
            parts.push_back(DisplayRect());
            for (std::size_t i = 0; i < parts.size(); ++i) {
                QVERIFY2(Inside(parts[i], FrameRect()), qPrintable(QString::number(i)));
                for (std::size_t j = i + 1; j < parts.size(); ++j) {
                    QVERIFY2(!Overlap(parts[i], parts[j]),
                             qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
                }
            }
        }
    }

    void lampsFollowTheLayout() {
        struct Case {
            int led;
            bool boeing;
            bool airbus;
        };
        // Lamps 1 to 5 exist in the Boeing layout and 2 to 10 in the Airbus layout; 0 and 11 exist
        // in neither.
        const Case cases[] = {{0, false, false}, {1, true, false}, {2, true, true},
                              {5, true, true},   {6, false, true}, {10, false, true},
                              {11, false, false}};
        for (const Case& c : cases) {
            QCOMPARE(LampRect(c.led, Layout::kBoeing).has_value(), c.boeing);
            QCOMPARE(LampRect(c.led, Layout::kAirbus).has_value(), c.airbus);
        }
        QCOMPARE(*LampRect(3, Layout::kBoeing), (Rect{12, 183, 8, 10}));
        QCOMPARE(*LampRect(8, Layout::kAirbus), (Rect{85, 16, 8, 10}));
    }

    void charactersAndLegends() {
        // Letters run A-E, F-J across the two rows under the display, then
        // three letters a row beside the digits.
        const std::pair<char, int> cases[] = {{'a', 13}, {'E', 9},  {'f', 21}, {'k', 29},
                                              {'z', 53}, {'1', 32}, {'0', 55}, {'9', 46}};
        for (const auto& [c, n] : cases) {
            QCOMPARE(SwitchForCharacter(c), n);
            QCOMPARE(
                KeyLegend(n),
                std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(c)))));
        }
        // Characters with no key give switch 0.
        QCOMPARE(SwitchForCharacter('#'), 0);
        QCOMPARE(SwitchForCharacter(' '), 0);
        QCOMPARE(KeyLegend(57), std::string("L1"));
        QCOMPARE(KeyLegend(69), std::string("R6"));
        // Switch 24, which has no place, has an empty legend.
        QCOMPARE(KeyLegend(24), std::string());
        // Every letter and digit has its own key.
        std::set<int> switches;
        for (char c : std::string("abcdefghijklmnopqrstuvwxyz0123456789")) {
            const int n = SwitchForCharacter(c);
            QVERIFY(KeyPlace(n));
            switches.insert(n);
        }
        // 36 different switches for 36 characters shows that no two characters share a key.
        QCOMPARE(int(switches.size()), 36);
    }

    void transformFitsAndCentres() {
        const QRectF frame = ToQRect(FrameRect());
        // A near-panel size, a wide size and a tall size must all map the frame inside the target,
        // centred to within 0.001 and with its aspect ratio kept.
        for (const QSizeF size : {QSizeF(330, 456), QSizeF(800, 300), QSizeF(200, 900)}) {
            const QRectF mapped = PanelTransform(size).mapRect(frame);
            QVERIFY(mapped.left() >= 0 && mapped.top() >= 0);
            QVERIFY(mapped.right() <= size.width() + 0.001);
            QVERIFY(mapped.bottom() <= size.height() + 0.001);
            QVERIFY(qAbs(mapped.center().x() - size.width() / 2) < 0.001);
            QVERIFY(qAbs(mapped.center().y() - size.height() / 2) < 0.001);
            QVERIFY(qAbs(mapped.width() / mapped.height() - frame.width() / frame.height()) <
                    0.001);
        }
    }

    void paintedKey() {
        for (const bool pressed : {false, true}) {
            // The key is painted into a 30 by 20 rectangle with a 5 pixel margin: (7,7) is the
            // fill, (5,10) the Midlight left edge, (34,10) the Dark right edge, and (2,2) outside
            // must stay white.
            QImage image(40, 30, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPalette palette;
            {
                // The painter ends with this scope, so all painting is finished before pixels are
                // read.
                QPainter painter(&image);
                PaintKey(painter, QRect(5, 5, 30, 20), QStringLiteral("8"), pressed, palette);
            }
            const QColor fill = pressed ? kPressedKey : kIdleKey;
            QCOMPARE(image.pixel(7, 7), fill.rgb());
            QCOMPARE(image.pixel(5, 10), palette.color(QPalette::Midlight).rgb());
            QCOMPARE(image.pixel(34, 10), palette.color(QPalette::Dark).rgb());
            QCOMPARE(image.pixel(2, 2), QColor(Qt::white).rgb());
            bool blue_text = false;
            for (int x = 10; x < 30; ++x) {
                for (int y = 8; y < 22; ++y) {
                    // Antialiased edges blend; the strokes are blue.
                    const QColor c = image.pixelColor(x, y);
                    blue_text |= c.blue() > 150 && c.red() < 100 && c.green() < 100;
                }
            }
            QVERIFY(blue_text);
        }
    }

    void paintedDisplay() {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(240, 240, 240));
        for (const bool on : {false, true}) {
            QImage image(200, 100, QImage::Format_RGB32);
            image.fill(Qt::black);
            {
                QPainter painter(&image);
                PaintDisplay(painter, QRect(0, 0, 200, 100), on, palette);
            }
            // Switched off, the display shows the palette's Window colour; switched on, it shows
            // kDisplayOn, and only then does white text appear along row 50.
            QCOMPARE(image.pixel(5, 5), (on ? kDisplayOn : QColor(240, 240, 240)).rgb());
            bool white_text = false;
            for (int x = 20; x < 180; ++x)
                white_text |= image.pixel(x, 50) == QColor(Qt::white).rgb();
            QCOMPARE(white_text, on);
        }
    }
};

VELT_QTEST_MAIN(CduPanelTest)
#include "cdupanel_test.moc"
