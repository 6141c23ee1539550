// The X11 driver against a window of known content under a private Xvfb:
// a test that reads the wrong window, the wrong place or swapped colours
// would judge a program wrongly.
#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <chrono>
#include <string>

#include "test_support/private_x_server.h"
#include "test_support/temp_dir.h"
#include "test_support/x11_driver.h"

// Last: Xlib's macros (None, Bool, Status) collide with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velt::test {
namespace {

using namespace std::chrono_literals;

// Pure primaries put each channel at 0 or 255, so any swap of channels changes the value.
constexpr QRgb kLeft = qRgb(255, 0, 0);
constexpr QRgb kRight = qRgb(0, 0, 255);
constexpr QRgb kMark = qRgb(0, 255, 0);

// A plain X client's window: left half red, right half blue, a green
// 10x10 mark at (30, 20). It records the button presses it receives.
class PaintedWindow {
public:
    PaintedWindow(const std::string& title, bool map) {
        // XOpenDisplay(nullptr) uses DISPLAY, which points this separate client at the same server
        // the driver uses.
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        const int screen = DefaultScreen(display_);
        window_ =
            XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 100, 0, 0, 0);
        XStoreName(display_, window_, title.c_str());
        // Without the button masks the server would not deliver presses and releases to this
        // client.
        XSelectInput(display_, window_, ExposureMask | ButtonPressMask | ButtonReleaseMask);
        // An unmapped window lets a test check that FindWindow skips windows that are not shown.
        if (map) XMapWindow(display_, window_);
        // XSync makes the window exist on the server before the constructor returns, so the
        // driver's own connection can already see it.
        XSync(display_, False);
    }
    ~PaintedWindow() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    Window id() const { return window_; }

    // Nothing here redraws on Expose, so the test paints only after it has moved the window.
    void Paint() {
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        Fill(gc, kLeft, 0, 0, 100, 100);
        Fill(gc, kRight, 100, 0, 100, 100);
        Fill(gc, kMark, 30, 20, 10, 10);
        XFreeGC(display_, gc);
        XSync(display_, False);
    }

    // The next button event's window position, or (-1, -1).
    QPoint NextButton(int type) {
        QPoint at(-1, -1);
        PollUntil(
            [&] {
                XEvent event{};
                // Events of other types, such as Expose, are read and dropped while the search
                // goes on.
                while (XPending(display_) > 0) {
                    XNextEvent(display_, &event);
                    if (event.type == type) {
                        at = QPoint(event.xbutton.x, event.xbutton.y);
                        return true;
                    }
                }
                // Returning false keeps PollUntil trying until its 3 s limit runs out, and at then
                // stays (-1, -1).
                return false;
            },
            3s);
        return at;
    }

private:
    void Fill(GC gc, QRgb colour, int x, int y, int width, int height) {
        // Packs the colour as 0xRRGGBB; for example, kRight becomes 0x0000FF. This matches only a
        // visual that lays out its pixel values that way.
        XSetForeground(display_, gc, (qRed(colour) << 16) | (qGreen(colour) << 8) | qBlue(colour));
        XFillRectangle(display_, window_, gc, x, y, static_cast<unsigned>(width),
                       static_cast<unsigned>(height));
    }

    // Stays null when no server could be reached.
    Display* display_ = nullptr;
    Window window_ = 0;
};

class X11DriverTest : public ::testing::Test {
protected:
    // A failing ASSERT in SetUp stops the test body from running.
    void SetUp() override { ASSERT_TRUE(server_.Started()) << "Xvfb did not start"; }

    // The member is constructed before each test, so its X server is up before any window opens.
    PrivateXServer server_;
};

TEST_F(X11DriverTest, FindsOnlyAMappedWindowWithTheExactTitle) {
    PaintedWindow hidden("Test Window", false);
    PaintedWindow longer("Test Window 2", true);
    X11Driver driver;
    ASSERT_TRUE(driver.Connected());
    // The exact-title window is unmapped, and the other window's title only starts with the search
    // text, so neither may match.
    EXPECT_EQ(driver.FindWindow("Test Window"), 0u) << "an unmapped or longer title matched";
    EXPECT_EQ(driver.FindWindow("Test"), 0u);
    PaintedWindow shown("Test Window", true);
    // The match is the mapped window whose title is exactly the search text.
    EXPECT_EQ(driver.WaitForWindow("Test Window", 3s), shown.id());
    // An exact title still finds the longer-named window.
    EXPECT_EQ(driver.FindWindow("Test Window 2"), longer.id());
}

TEST_F(X11DriverTest, MovedWindowReadsBackItsPixelsInPlace) {
    PaintedWindow window("Pixels", true);
    X11Driver driver;
    const XWindow id = driver.WaitForWindow("Pixels", 3s);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(driver.Move(id, QPoint(120, 70)));
    // Geometry reports the position on the root plus the 200x100 size.
    EXPECT_EQ(driver.Geometry(id), QRect(120, 70, 200, 100));
    window.Paint();

    // Pixel points are relative to the window, so (5, 5) is still in the red half after the move.
    // (29, 20) lies one pixel left of the mark.
    EXPECT_EQ(driver.Pixel(id, QPoint(5, 5)), kLeft);
    EXPECT_EQ(driver.Pixel(id, QPoint(150, 50)), kRight);
    EXPECT_EQ(driver.Pixel(id, QPoint(30, 20)), kMark);
    EXPECT_EQ(driver.Pixel(id, QPoint(29, 20)), kLeft);
    // The region (30, 20, 10, 10) covers exactly the mark.
    EXPECT_EQ(ShareOfColour(driver.Grab(id, QRect(30, 20, 10, 10)), kMark), 1.0);
    // Half the region over the mark, half beside it.
    EXPECT_DOUBLE_EQ(ShareOfColour(driver.Grab(id, QRect(35, 20, 10, 10)), kMark), 0.5);
    // x = 200 is one past the right edge of a window 200 pixels wide.
    EXPECT_FALSE(driver.Pixel(id, QPoint(200, 0)).has_value()) << "outside the window";

    TempDir dir("x11-driver");
    // The "shots" folder does not exist yet, so SavePng has to create it.
    const auto png = dir.path() / "shots" / "window.png";
    ASSERT_TRUE(driver.SavePng(id, png));
    const QImage saved(QString::fromStdString(png.string()));
    ASSERT_EQ(saved.size(), QSize(200, 100));
    // The PNG holds the whole window in window coordinates, so (35, 25) falls inside the mark.
    EXPECT_EQ(saved.pixel(35, 25), kMark);
    EXPECT_EQ(saved.pixel(150, 50), kRight);
}

TEST_F(X11DriverTest, ButtonEventsArriveAtTheWindowPoint) {
    PaintedWindow window("Clicks", true);
    X11Driver driver;
    const XWindow id = driver.WaitForWindow("Clicks", 3s);
    ASSERT_NE(id, 0u);
    // After the move to (40, 60), the events must still arrive at the window-relative points that
    // were asked for.
    ASSERT_TRUE(driver.Move(id, QPoint(40, 60)));
    ASSERT_TRUE(driver.Press(id, QPoint(17, 23)));
    EXPECT_EQ(window.NextButton(ButtonPress), QPoint(17, 23));
    ASSERT_TRUE(driver.Release(id, QPoint(18, 24)));
    EXPECT_EQ(window.NextButton(ButtonRelease), QPoint(18, 24));
    // A click yields a press and then a release, both at the same point.
    ASSERT_TRUE(driver.Click(id, QPoint(150, 80)));
    EXPECT_EQ(window.NextButton(ButtonPress), QPoint(150, 80));
    EXPECT_EQ(window.NextButton(ButtonRelease), QPoint(150, 80));
}

TEST(X11DriverShare, CountsPixelsWithinTheTolerance) {
    QImage image(4, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 255, 0));
    // Each channel is at most 40 away from pure green, which the default tolerance accepts.
    image.setPixel(1, 0, qRgb(30, 230, 20));  // within 40 of green
    image.setPixel(2, 0, qRgb(0, 200, 0));    // green 55 off
    image.setPixel(3, 0, qRgb(255, 0, 0));
    // Two of the four pixels match: 2 / 4 = 0.5.
    EXPECT_DOUBLE_EQ(ShareOfColour(image, kMark), 0.5);
    // With zero tolerance only the exact green matches: 1 / 4 = 0.25.
    EXPECT_DOUBLE_EQ(ShareOfColour(image, kMark, 0), 0.25);
    EXPECT_EQ(ShareOfColour(QImage(), kMark), 0.0);
}

}  // namespace
}  // namespace velt::test
