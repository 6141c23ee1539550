/*
 * Drives X windows from tests through Xlib and XTest. It finds a viewable window by its exact
 * title by walking down the window tree, reads the window's geometry in root coordinates and moves
 * it. It fakes pointer motion and presses of button 1 at points relative to the window. Grab
 * copies a window region into an RGB32 QImage, rebuilding each pixel from the image's channel
 * masks; Pixel, SavePng and ShareOfColour all build on it. The constructor installs an error
 * handler for the whole process that ignores X errors, so a failed request shows up only as a zero
 * or empty result. PollUntil supplies the waiting for WaitForWindow and Move.
 */
#include "test_support/x11_driver.h"

#include <QString>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) collide with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace velt::test {
namespace {

// A window that goes away between two requests is no failure of the
// program under test: the request fails and the caller sees nothing.
int IgnoreError(Display*, XErrorEvent*) {
    return 0;
}

std::string NetWmName(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // The length 1024 is counted in 32-bit units. Asking for UTF8_STRING with a format of 8 means
    // only byte text is accepted.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) != Success) {
        return {};
    }
    std::string text;
    if (data != nullptr && format == 8) text.assign(reinterpret_cast<char*>(data), count);
    if (data != nullptr) XFree(data);
    return text;
}

std::string WmName(Display* display, Window window) {
    char* name = nullptr;
    // XFetchName returns 0 when the window has no WM_NAME.
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
    std::string text = name;
    XFree(name);
    return text;
}

bool Viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    // IsViewable needs the window and all of its ancestors to be mapped.
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Searches the tree below `window` to `depth` levels: a window manager's
// frames put clients one or two levels down.
Window FindTitled(Display* display, Window window, const std::string& title, int depth) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return None;
    // XQueryTree allocates the list of children, so it is copied and then freed.
    std::vector<Window> below(children, children + count);
    if (children != nullptr) XFree(children);
    // Topmost first, as a person sees them.
    std::reverse(below.begin(), below.end());
    for (const Window child : below) {
        // The comparison is exact on either property, so "Test" does not match "Test Window".
        const bool named = NetWmName(display, child) == title || WmName(display, child) == title;
        if (named && Viewable(display, child)) return child;
        if (depth > 1) {
            // The search is depth-first: a match inside a higher window wins over a match in any
            // sibling below it.
            if (const Window found = FindTitled(display, child, title, depth - 1)) return found;
        }
    }
    return None;
}

// One colour channel of a pixel value, scaled to 0..255.
int Channel(unsigned long pixel, unsigned long mask) {
    // An empty mask gives 0 and avoids the shift and the division below.
    if (mask == 0) return 0;
    const unsigned long value = (pixel & mask) >> std::countr_zero(mask);
    const unsigned long top = mask >> std::countr_zero(mask);
    // Example: with mask 0xF800, a value of 31 gives 31*255/31 = 255. With mask 0xFF0000, the
    // pixel 0x12FF34 gives 0x12 = 18.
    return static_cast<int>(value * 255 / top);
}

}  // namespace

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is checked before any sleep, so a condition that already holds returns at once. After
    // that it is checked every 5 ms until the deadline.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

X11Driver::X11Driver(const std::string& display) {
    // An empty name falls back to the DISPLAY environment variable.
    display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    // The handler is set even when the display could not be opened.
    XSetErrorHandler(IgnoreError);
}

X11Driver::~X11Driver() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

XWindow X11Driver::FindWindow(const std::string& title) {
    if (display_ == nullptr) return None;
    // A depth of 3 reaches a client placed under one or two frame levels below the root.
    return FindTitled(display_, DefaultRootWindow(display_), title, 3);
}

XWindow X11Driver::WaitForWindow(const std::string& title, std::chrono::milliseconds limit) {
    XWindow found = None;
    // found keeps the last result, which is None on timeout.
    PollUntil([&] { return (found = FindWindow(title)) != None; }, limit);
    return found;
}

std::optional<QRect> X11Driver::Geometry(XWindow window) {
    if (display_ == nullptr) return std::nullopt;
    XWindowAttributes attributes{};
    // The attributes' x and y are relative to the parent, which may be a window manager's frame.
    // So only the size comes from them, and the root position comes from translating the origin.
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = None;
    if (XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y,
                              &child) == 0) {
        return std::nullopt;
    }
    return QRect(x, y, attributes.width, attributes.height);
}

bool X11Driver::Move(XWindow window, QPoint root_position) {
    if (display_ == nullptr) return false;
    XMoveWindow(display_, window, root_position.x(), root_position.y());
    // Raising the window keeps grabs and clicks from landing on other windows that overlap it.
    // XSync makes the server handle the requests before polling starts.
    XRaiseWindow(display_, window);
    XSync(display_, False);
    // A window manager may apply the move late, so the move succeeds only once Geometry reports
    // the requested top-left, and fails after 3 s.
    return PollUntil(
        [&] {
            const auto geometry = Geometry(window);
            return geometry && geometry->topLeft() == root_position;
        },
        std::chrono::seconds(3));
}

bool X11Driver::MovePointer(XWindow window, QPoint point) {
    int x = 0;
    int y = 0;
    Window child = None;
    if (display_ == nullptr || XTranslateCoordinates(display_, window, DefaultRootWindow(display_),
                                                     point.x(), point.y(), &x, &y, &child) == 0) {
        return false;
    }
    return XTestFakeMotionEvent(display_, -1, x, y, CurrentTime) != 0;
}

bool X11Driver::Button(bool down) {
    // Button 1 is faked. XSync makes the event reach the server before the caller checks for it.
    const bool sent = XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime) != 0;
    XSync(display_, False);
    return sent;
}

bool X11Driver::Press(XWindow window, QPoint point) {
    return MovePointer(window, point) && Button(true);
}

bool X11Driver::Release(XWindow window, QPoint point) {
    return MovePointer(window, point) && Button(false);
}

bool X11Driver::Click(XWindow window, QPoint point) {
    // The release happens where Press left the pointer.
    return Press(window, point) && Button(false);
}

QImage X11Driver::Grab(XWindow window, QRect region) {
    const auto geometry = Geometry(window);
    if (!geometry) return {};
    const QRect whole(0, 0, geometry->width(), geometry->height());
    // An empty region stands for the whole window. Otherwise the region is clipped to the window:
    // for example, QRect(200, 0, 1, 1) on a window 200 wide clips to empty, and a null image is
    // returned.
    region = region.isEmpty() ? whole : region.intersected(whole);
    if (region.isEmpty()) return {};
    XImage* shot =
        XGetImage(display_, window, region.x(), region.y(), static_cast<unsigned>(region.width()),
                  static_cast<unsigned>(region.height()), AllPlanes, ZPixmap);
    if (shot == nullptr) return {};
    QImage image(region.size(), QImage::Format_RGB32);
    for (int y = 0; y < region.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < region.width(); ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            // The masks turn any pixel layout into 8-bit channels.
            line[x] = qRgb(Channel(pixel, shot->red_mask), Channel(pixel, shot->green_mask),
                           Channel(pixel, shot->blue_mask));
        }
    }
    // The XImage is freed once its pixels have been copied.
    XDestroyImage(shot);
    return image;
}

std::optional<QRgb> X11Driver::Pixel(XWindow window, QPoint point) {
    // A failed grab or a point outside the window gives a null image, and so nullopt.
    const QImage image = Grab(window, QRect(point, QSize(1, 1)));
    if (image.isNull()) return std::nullopt;
    return image.pixel(0, 0);
}

bool X11Driver::SavePng(XWindow window, const std::filesystem::path& path) {
    const QImage image = Grab(window);
    if (image.isNull()) return false;
    std::error_code error;
    // Errors are ignored here. A folder that cannot be made shows up as a failed save.
    std::filesystem::create_directories(path.parent_path(), error);
    return image.save(QString::fromStdString(path.string()), "PNG");
}

double ShareOfColour(const QImage& image, QRgb colour, int tolerance) {
    // A null or empty image gives 0.0 instead of a division by zero.
    if (image.isNull() || image.width() * image.height() == 0) return 0.0;
    int matching = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Each bool adds 0 or 1. A pixel matches when every channel is within the tolerance,
            // limits included.
            matching += std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
                        std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
                        std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
        }
    }
    // Example: 2 matching pixels out of 4 give 0.5.
    return static_cast<double>(matching) / (image.width() * image.height());
}

}  // namespace velt::test
