#pragma once

// The full demo as a person runs it, under a private Xvfb: velt-vboard --gui
// with a "3302" and a "331A" board, and velt-cdu (its Qt front end) with
// PanelTester taking both boards. It finds the two test windows and the two
// virtual panels, sets them apart on the screen, and tells where things are
// drawn in them, from their sizes alone.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTransform>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdupanel/panel_layout.h"
#include "test_support/child_process.h"
#include "test_support/private_x_server.h"
#include "test_support/vboard_runner.h"
#include "test_support/x11_driver.h"

namespace velt::test {

struct DemoBoard {
    std::string type;    // "3302" or "331A"
    std::string serial;  // the board key
    int device_id = 0;   // the serial read as hexadecimal
    int usage = 0;       // "CDU 1" = 1 ...

    std::string TesterTitle() const;  // "Pultrix Test Module - Device %d - Type %d"
    std::string PanelTitle() const;   // "TYPE SERIAL - velt-vboard"
};

// The "3302" board as "CDU 1", the "331A" board as "CDU 2".
const std::vector<DemoBoard>& DemoBoards();

// A dialog's units recovered from its client size and its template size:
// the base width and height that give exactly that size with the
// front end's rounding (a unit is a quarter of the base width, an eighth
// of the base height, rounded to nearest).
class DialogScale {
public:
    DialogScale(QSize client, QSize template_units);
    int X(int units) const { return (units * base_width_ + 2) / 4; }
    int Y(int units) const { return (units * base_height_ + 4) / 8; }
    QRect Map(const cdupanel::Rect& units) const;
    // Whether the base units give the client size exactly.
    bool exact() const { return exact_; }

private:
    int base_width_ = 1;
    int base_height_ = 1;
    bool exact_ = false;
};

// The transform with which a virtual panel draws its picture: its panel
// widget sits at the window's (0,0), as wide as the window, above a row of
// controls kPanelControlsHeight pixels high.
inline constexpr int kPanelControlsHeight = 40;
QTransform PanelTransformOf(QSize window);
// Whether the window's image shows the panel's body (its most common colour
// besides the background) where `transform` puts the frame, within
// `tolerance` pixels.
bool PictureMatches(const QImage& window, const QTransform& transform, int tolerance = 3);

// The mean of red, green and blue over a region: how bright it looks.
double Brightness(const QImage& image);

class PanelDemo {
public:
    PanelDemo();
    ~PanelDemo();
    PanelDemo(const PanelDemo&) = delete;
    PanelDemo& operator=(const PanelDemo&) = delete;

    // Starts everything in the private XDG_CONFIG_HOME and XDG_RUNTIME_DIR
    // that tests and benchmarks set, and waits for the four windows; empty
    // when all is well, else what went wrong (with the programs' output).
    std::string Start();

    X11Driver& Driver() { return *driver_; }
    XWindow TesterWindow(const DemoBoard& board) const;
    XWindow PanelWindow(const DemoBoard& board) const;

    // Test window regions, window pixels: a key indicator, any control of
    // the template (dialog units).
    QRect TesterKey(const DemoBoard& board, int switch_number) const;
    QRect TesterControl(const DemoBoard& board, const cdupanel::Rect& units) const;
    // Virtual panel places, window pixels, in the Boeing layout (the keys
    // and lamps used here sit alike in both).
    QPoint PanelKeyCentre(const DemoBoard& board, int switch_number) const;
    QRect PanelLamp(const DemoBoard& board, int led) const;

    // Ends velt-cdu (SIGTERM), then velt-vboard (quit); their exit codes,
    // nothing for one that did not end in time.
    struct ExitCodes {
        std::optional<int> controller;
        std::optional<int> vboard;
    };
    ExitCodes Stop();

    // `velt-vboard ctl state SERIAL`, parsed.
    std::optional<VboardState> BoardState(const DemoBoard& board) const;
    // What the programs printed so far.
    std::string Output() const;

private:
    struct Windows {
        XWindow tester = 0;
        XWindow panel = 0;
        std::optional<DialogScale> tester_scale;
        QTransform panel_transform;
    };
    std::string FindWindows();
    std::string ArrangeWindows();
    std::string Measure();
    const Windows& Of(const DemoBoard& board) const;

    std::unique_ptr<PrivateXServer> server_;
    std::unique_ptr<X11Driver> driver_;
    std::unique_ptr<VboardRunner> vboard_;
    std::unique_ptr<ChildProcess> controller_;
    std::vector<Windows> windows_;  // as DemoBoards()
    std::string ended_output_;      // what they printed before Stop
};

// Where the test window template puts things (dialog units).
inline constexpr QSize kTesterTemplate{319, 242};
inline constexpr cdupanel::Rect kTesterCounter{194, 184, 118, 8};
inline constexpr cdupanel::Rect kTesterReset{228, 221, 50, 14};
// "LED 1" ... "LED 5" check boxes.
cdupanel::Rect TesterLedBox(int led);

}  // namespace velt::test
