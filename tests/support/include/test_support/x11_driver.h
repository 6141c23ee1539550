#pragma once

// Drives programs' windows on an X server as a person at the screen would:
// finds a top-level window by its exact title, clicks in it (XTest), and
// reads what the server shows of it (XGetImage) as a QImage. No window
// manager is needed; under plain Xvfb windows may overlap, so Move puts them
// apart before their pixels are read.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRgb>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Xlib's Display, declared here so that its macros stay out of our headers.
struct _XDisplay;

namespace velt::test {

using XWindow = unsigned long;

// Polls `done` every 5 ms until it holds or `limit` passes; true when it held.
bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

class X11Driver {
public:
    // `display` empty: $DISPLAY.
    explicit X11Driver(const std::string& display = {});
    ~X11Driver();
    X11Driver(const X11Driver&) = delete;
    X11Driver& operator=(const X11Driver&) = delete;

    bool Connected() const { return display_ != nullptr; }

    // The mapped top-level window whose _NET_WM_NAME or WM_NAME is exactly
    // `title`, or 0.
    XWindow FindWindow(const std::string& title);
    XWindow WaitForWindow(const std::string& title, std::chrono::milliseconds limit);

    // The window's inside: root position and size; nothing when it is gone.
    std::optional<QRect> Geometry(XWindow window);
    // Moves the window's top-left corner to a root position and raises it;
    // true once the server reports it there.
    bool Move(XWindow window, QPoint root_position);

    // Mouse button 1 at `point` (window coordinates), through XTest.
    bool Press(XWindow window, QPoint point);
    bool Release(XWindow window, QPoint point);
    bool Click(XWindow window, QPoint point);

    // What the server shows of `region` of the window (window coordinates;
    // empty: the whole window); a null image when the window is gone.
    QImage Grab(XWindow window, QRect region = {});
    std::optional<QRgb> Pixel(XWindow window, QPoint point);
    // Saves the whole window as PNG, making the folder; false on failure.
    bool SavePng(XWindow window, const std::filesystem::path& path);

private:
    bool MovePointer(XWindow window, QPoint point);
    bool Button(bool down);

    _XDisplay* display_ = nullptr;
};

// The share of `image`'s pixels within `tolerance` of `colour` in each of
// red, green and blue: 0 for a null image.
double ShareOfColour(const QImage& image, QRgb colour, int tolerance = 40);

}  // namespace velt::test
