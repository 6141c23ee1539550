/*
 * Sets up a whole demo on a private Xvfb screen. It writes the controller's settings so that
 * velt-cdu loads PanelTester with both demo boards assigned, then starts velt-vboard with their
 * virtual panels and then velt-cdu. It then finds each board's test window and panel, moves them
 * apart and measures them. Start runs these steps in order and returns the first problem as text,
 * empty on success. Lookups map a board to its windows by its index in DemoBoards, the order
 * FindWindows fills. Stop ends velt-cdu before velt-vboard and keeps what both printed.
 */
#include "test_support/panel_demo.h"

#include <signal.h>

#include <QRectF>
#include <QSizeF>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "cdupanel/panel_painter.h"
#include "platform/profile_file.h"
#include "test_support/temp_dir.h"

namespace velt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Room for two test windows above each other and two panels beside them.
constexpr const char* kScreen = "1920x1200x24";
constexpr int kGap = 8;

// A region of the image with the same colour as `colour`: its bounding box.
QRect BoundingBoxOf(const QImage& image, QRgb colour) {
    // Starts beyond every pixel on each side so the first match sets all four edges; with no match
    // right stays -1 and the result is an empty QRect.
    int left = image.width();
    int top = image.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != colour) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The most common colour of the image other than `background`.
QRgb CommonColour(const QImage& image, QRgb background) {
    // Ties go to the lowest QRgb value, since the map iterates in ascending order and only a
    // strictly larger count replaces the best; an image of nothing but `background` returns
    // `background`.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel != background) ++counts[pixel];
        }
    }
    QRgb best = background;
    int most = 0;
    for (const auto& [colour, count] : counts) {
        if (count > most) {
            most = count;
            best = colour;
        }
    }
    return best;
}

// The largest gap between matching edges, so a result within a tolerance means every edge is
// within it: (0,0,10x10) against (2,1,10x10) gives 2.
int Distance(const QRect& a, const QRect& b) {
    return std::max({std::abs(a.left() - b.left()), std::abs(a.top() - b.top()),
                     std::abs(a.right() - b.right()), std::abs(a.bottom() - b.bottom())});
}

}  // namespace

// Must equal the window's title exactly, as window lookup compares whole titles; device 2094 and
// usage 1 end it in "Device 2094 - Type 1", in decimal.
std::string DemoBoard::TesterTitle() const {
    return "Pultrix Test Module - Device " + std::to_string(device_id) + " - Type " +
           std::to_string(usage);
}

std::string DemoBoard::PanelTitle() const {
    return type + " " + serial + " - velt-vboard";
}

const std::vector<DemoBoard>& DemoBoards() {
    static const std::vector<DemoBoard> boards{{"3302", "0000082E", 0x82E, 1},
                                               {"331A", "00001234", 0x1234, 2}};
    return boards;
}

// Rounds four times the client width over the template width to the nearest integer, and eight
// times the height likewise, never below 1: a 638 by 484 window over 319 by 242 units gives bases
// 8 and 16.
DialogScale::DialogScale(QSize client, QSize template_units) {
    // Each step of the base width changes the width by a quarter of the
    // template's units: the nearest base is the only candidate.
    base_width_ =
        std::max(1, (client.width() * 4 + template_units.width() / 2) / template_units.width());
    base_height_ =
        std::max(1, (client.height() * 8 + template_units.height() / 2) / template_units.height());
    // Holds only if the rounded bases map the full template back to the client size to the pixel;
    // Measure refuses the window otherwise.
    exact_ = X(template_units.width()) == client.width() &&
             Y(template_units.height()) == client.height();
}

QRect DialogScale::Map(const cdupanel::Rect& units) const {
    return QRect(X(units.x), Y(units.y), X(units.width), Y(units.height));
}

QTransform PanelTransformOf(QSize window) {
    return cdupanel::PanelTransform(
        QSizeF(window.width(), static_cast<double>(window.height() - kPanelControlsHeight)));
}

// Takes the top-left pixel as background and the most common other colour as the panel body. True
// when the body's bounding box lies within `tolerance` pixels, edge by edge, of where the
// transform puts the frame. A null image fails, and so does one with only background.
bool PictureMatches(const QImage& window, const QTransform& transform, int tolerance) {
    if (window.isNull()) return false;
    const QRgb background = window.pixel(0, 0);
    const QRect body = BoundingBoxOf(window, CommonColour(window, background));
    const QRect frame = transform.mapRect(cdupanel::ToQRect(cdupanel::FrameRect()));
    return !body.isEmpty() && Distance(frame, body) <= tolerance;
}

// Mean over pixels of each pixel's channel average, 0 to 255: half black and half white gives
// 127.5; an empty image gives 0 instead of dividing by zero.
double Brightness(const QImage& image) {
    if (image.isNull() || image.width() * image.height() == 0) return 0.0;
    double sum = 0.0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            sum += (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3.0;
        }
    }
    return sum / (image.width() * image.height());
}

// LEDs 1 to 5 stack at x 206 and 6 to 10 at x 250, 12 apart from y 60: LED 7 is row 1, so {250,
// 72, 34, 10}; LED 10 alone is 38 wide.
cdupanel::Rect TesterLedBox(int led) {
    const bool left = led <= 5;
    const int row = (left ? led : led - 5) - 1;
    return {left ? 206 : 250, 60 + 12 * row, led == 10 ? 38 : 34, 10};
}

PanelDemo::PanelDemo() = default;

// The children end while their X server still runs, and the driver drops its connection before the
// server it talks to goes.
PanelDemo::~PanelDemo() {
    Stop();
    driver_.reset();
    server_.reset();
}

// The controller first: it switches the outputs off and lets go of the
// boards before they go.
PanelDemo::ExitCodes PanelDemo::Stop() {
    ExitCodes codes;
    if (controller_) {
        controller_->Signal(SIGTERM);
        // velt-cdu has up to 8 s to end after SIGTERM; otherwise it is killed and its code stays
        // empty.
        codes.controller = controller_->WaitDrained(8000);
        if (!codes.controller) controller_->Kill();
    }
    if (vboard_) {
        vboard_->Process().WriteLine("quit");
        codes.vboard = vboard_->Process().WaitDrained();
    }
    // Taken before the runners go, so Output still shows what they printed after Stop.
    ended_output_ = Output();
    controller_.reset();
    vboard_.reset();
    return codes;
}

std::string PanelDemo::Start() {
    server_ = std::make_unique<PrivateXServer>(kScreen);
    if (!server_->Started()) return "Xvfb did not start";
    // The X server of the test, not a desktop's own, and no chosen platform.
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    driver_ = std::make_unique<X11Driver>(server_->display());
    if (!driver_->Connected()) return "no connection to Xvfb";

    // The caller's private folders, never the user's own settings.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Both are required so that the settings written below land in the caller's folders, with
    // XDG_CONFIG_HOME as their base.
    if (config == nullptr || std::getenv("XDG_RUNTIME_DIR") == nullptr) {
        return "no private XDG_CONFIG_HOME and XDG_RUNTIME_DIR";
    }
    const fs::path settings_folder = fs::path(config) / "Quillmark Limited" / "VELT-CDU";
    fs::create_directories(settings_folder);
    const std::string settings = (settings_folder / "VELT-CDU.INI").string();
    const std::string module = std::string(VELT_BUILT_MODULE_DIR) + "/PanelTester.so";
    // The && chain stops writing at the first failure. Each board adds an Assignments entry under
    // its serial, valued by its usage, and an argument "TYPE:SERIAL" such as "3302:0000082E".
    bool written = platform::WriteProfileString(settings, "Configuration", "Module", module) &&
                   platform::WriteProfileString(settings, "Configuration", "Delay", "0");
    std::vector<std::string> args{"--gui"};
    for (const DemoBoard& board : DemoBoards()) {
        written = written && platform::WriteProfileString(settings, "Assignments", board.serial,
                                                          std::to_string(board.usage));
        args.push_back(board.type + ":" + board.serial);
    }
    if (!written) return "could not write " + settings;

    // An empty folder lets velt-vboard use its environment's folder; the banner must report both
    // boards.
    vboard_ = std::make_unique<VboardRunner>(fs::path(), args);
    if (vboard_->Banner().find("2 boards in") == std::string::npos) {
        return "velt-vboard --gui did not start: " + vboard_->Banner();
    }
    controller_ =
        std::make_unique<ChildProcess>(BuiltProgram("velt-cdu"), std::vector<std::string>{});
    // velt-cdu has 8 s to report that it took both boards.
    if (!controller_->WaitForLine("running with 2 board", 8000)) {
        return "velt-cdu did not take both boards:\n" + Output();
    }
    // The steps run in order and the first non-empty problem ends Start, so windows are placed
    // only once all are found, and measured only once placed.
    for (const auto& step :
         {&PanelDemo::FindWindows, &PanelDemo::ArrangeWindows, &PanelDemo::Measure}) {
        if (std::string problem = (this->*step)(); !problem.empty()) return problem;
    }
    return {};
}

std::string PanelDemo::FindWindows() {
    // Cleared so that a repeated call does not append; both waits run before either check, so a
    // board missing both windows costs up to 10 s.
    windows_.clear();
    for (const DemoBoard& board : DemoBoards()) {
        Windows found;
        found.tester = driver_->WaitForWindow(board.TesterTitle(), 5s);
        found.panel = driver_->WaitForWindow(board.PanelTitle(), 5s);
        if (found.tester == 0) return "no window \"" + board.TesterTitle() + "\"\n" + Output();
        if (found.panel == 0) return "no window \"" + board.PanelTitle() + "\"\n" + Output();
        windows_.push_back(found);
    }
    return {};
}

// Plain Xvfb has no window manager: windows land on top of each other and
// would hide the pixels read from them.
std::string PanelDemo::ArrangeWindows() {
    // Test windows stack in a column at x 0 and panels sit in a row right of the widest one: two
    // 638 by 484 test windows land at y 0 and 492, and the panels start at x 646.
    int tester_y = 0;
    int tester_width = 0;
    for (const Windows& windows : windows_) {
        const auto geometry = driver_->Geometry(windows.tester);
        if (!geometry || !driver_->Move(windows.tester, QPoint(0, tester_y))) {
            return "could not place a test window";
        }
        tester_y += geometry->height() + kGap;
        tester_width = std::max(tester_width, geometry->width());
    }
    int panel_x = tester_width + kGap;
    for (const Windows& windows : windows_) {
        const auto geometry = driver_->Geometry(windows.panel);
        if (!geometry || !driver_->Move(windows.panel, QPoint(panel_x, 0))) {
            return "could not place a virtual panel";
        }
        panel_x += geometry->width() + kGap;
    }
    // The controller's own window (no tray under Xvfb) out of the way.
    if (const XWindow main = driver_->FindWindow("VELT-Pultrix")) {
        driver_->Move(main, QPoint(panel_x, 0));
    }
    return {};
}

std::string PanelDemo::Measure() {
    for (Windows& windows : windows_) {
        const auto tester = driver_->Geometry(windows.tester);
        if (!tester) return "a test window went away";
        windows.tester_scale.emplace(tester->size(), kTesterTemplate);
        // Places in the window follow from its size only if the window is
        // the template's size in some font's dialog units.
        if (!windows.tester_scale->exact()) {
            return "the test window's inside (" + std::to_string(tester->width()) + "x" +
                   std::to_string(tester->height()) + ") is not 319x242 dialog units";
        }
        const auto panel = driver_->Geometry(windows.panel);
        if (!panel) return "a virtual panel went away";
        windows.panel_transform = PanelTransformOf(panel->size());
        // Checked against the picture once it has been painted: a click
        // computed from a wrong place would miss its key.
        if (!PollUntil(
                [&] {
                    return PictureMatches(driver_->Grab(windows.panel), windows.panel_transform);
                },
                3s)) {
            return "the virtual panel's picture is not where PanelTransform puts it";
        }
    }
    return {};
}

// The board is matched by serial and its position indexes windows_; at throws std::out_of_range
// when the serial is not in DemoBoards or Start has not filled windows_.
const PanelDemo::Windows& PanelDemo::Of(const DemoBoard& board) const {
    const auto& boards = DemoBoards();
    const auto at = std::find_if(boards.begin(), boards.end(),
                                 [&](const DemoBoard& b) { return b.serial == board.serial; });
    return windows_.at(static_cast<std::size_t>(at - boards.begin()));
}

XWindow PanelDemo::TesterWindow(const DemoBoard& board) const {
    return Of(board).tester;
}

XWindow PanelDemo::PanelWindow(const DemoBoard& board) const {
    return Of(board).panel;
}

QRect PanelDemo::TesterKey(const DemoBoard& board, int switch_number) const {
    const auto place = cdupanel::KeyRect(switch_number, cdupanel::Layout::kBoeing);
    return place ? TesterControl(board, *place) : QRect();
}

QRect PanelDemo::TesterControl(const DemoBoard& board, const cdupanel::Rect& units) const {
    return Of(board).tester_scale->Map(units);
}

QPoint PanelDemo::PanelKeyCentre(const DemoBoard& board, int switch_number) const {
    const auto place = cdupanel::KeyRect(switch_number, cdupanel::Layout::kBoeing);
    // A null point when KeyRect knows no such switch; otherwise the key's centre through the panel
    // transform.
    if (!place) return {};
    return Of(board).panel_transform.mapRect(cdupanel::ToQRect(*place)).center();
}

QRect PanelDemo::PanelLamp(const DemoBoard& board, int led) const {
    const auto place = cdupanel::LampRect(led, cdupanel::Layout::kBoeing);
    if (!place) return {};
    return Of(board).panel_transform.mapRect(cdupanel::ToQRect(*place));
}

std::optional<VboardState> PanelDemo::BoardState(const DemoBoard& board) const {
    // A separate velt-vboard `ctl state` run with 5 s to answer; a non-zero exit or an unparsable
    // answer gives nothing.
    const ProgramResult answer =
        RunProgram(BuiltProgram("velt-vboard"), {"ctl", "state", board.serial}, {}, 5000);
    if (answer.exit_code != 0) return std::nullopt;
    return ParseVboardState(answer.out);
}

std::string PanelDemo::Output() const {
    std::string text = ended_output_;
    if (vboard_) text += "velt-vboard:\n" + vboard_->Process().Output();
    if (controller_) text += "velt-cdu:\n" + controller_->Output();
    return text;
}

}  // namespace velt::test
