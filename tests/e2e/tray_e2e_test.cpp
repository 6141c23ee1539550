// velt-cdu with its windows under a private Xvfb with a tray host (trayer):
// the icon's menu is locked during the start-up delay, answers after it, and
// the icon is gone once the program has ended.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "x11_test_rig.h"

// Last: Xlib's macros (None, Bool, Status) collide with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace velt::e2e {
namespace {

using velt::test::ChildOptions;
using velt::test::ChildProcess;

// Polls `done` every 20 ms until it holds or `timeout_ms` passes.
bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class TrayE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        xserver_ = std::make_unique<velt::test::PrivateXServer>();
        ASSERT_TRUE(xserver_->Started()) << "Xvfb did not start";
        const std::string display = xserver_->display();
        // The X11 tray, not a desktop's own, and no chosen platform.
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // Under AddressSanitizer: libdbus's own lasting buffer is no leak of ours.
        setenv("LSAN_OPTIONS", "suppressions=" VELT_QT_LSAN_SUPPRESSIONS, 0);
        // Under ThreadSanitizer: Qt's xcb thread is not built for it.
        setenv("TSAN_OPTIONS", "suppressions=" VELT_QT_TSAN_SUPPRESSIONS, 0);
        x_ = XOpenDisplay(display.c_str());
        ASSERT_NE(x_, nullptr);
        trayer_ = std::make_unique<ChildProcess>(
            "/usr/bin/trayer", std::vector<std::string>{"--edge", "top", "--align", "right"});
        const Atom selection = XInternAtom(x_, "_NET_SYSTEM_TRAY_S0", False);
        ASSERT_TRUE(WaitFor([&] { return XGetSelectionOwner(x_, selection) != None; }, 8000))
            << "no tray host";
    }

    void TearDown() override {
        controller_.reset();
        if (x_ != nullptr) XCloseDisplay(x_);
        trayer_.reset();
        xserver_.reset();
    }

    void WriteDelay(int seconds) {
        const auto folder =
            std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Quillmark Limited/VELT-CDU";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "VELT-CDU.INI", std::ios::trunc)
            << "[Configuration]\nDelay=" << seconds << "\n";
    }

    void StartController() {
        controller_ = std::make_unique<ChildProcess>(velt::test::BuiltProgram("velt-cdu"),
                                                     std::vector<std::string>{});
        ASSERT_TRUE(controller_->Started());
    }

    std::string ClassOf(Window window) {
        XClassHint hint{};
        if (XGetClassHint(x_, window, &hint) == 0) return {};
        std::string name = hint.res_class != nullptr ? hint.res_class : "";
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
        return name;
    }

    bool HasProperty(Window window, const char* name, Atom value = None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom property = XInternAtom(x_, name, False);
        if (XGetWindowProperty(x_, window, property, 0, 16, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success ||
            type == None) {
            return false;
        }
        bool found = value == None;
        if (!found && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == value;
        }
        XFree(data);
        return found;
    }

    void Walk(Window window, std::vector<Window>* all) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x_, window, &root, &parent, &children, &count) == 0) return;
        for (unsigned int i = 0; i < count; ++i) {
            all->push_back(children[i]);
            Walk(children[i], all);
        }
        if (children != nullptr) XFree(children);
    }

    // The controller's windows that a tray host has embedded.
    std::vector<Window> TrayIcons() {
        std::vector<Window> all;
        Walk(DefaultRootWindow(x_), &all);
        std::vector<Window> icons;
        for (const Window window : all) {
            if (ClassOf(window) != "velt-cdu" || !HasProperty(window, "_XEMBED_INFO")) continue;
            Window root = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            XQueryTree(x_, window, &root, &parent, &children, &count);
            if (children != nullptr) XFree(children);
            if (parent != root) icons.push_back(window);
        }
        return icons;
    }

    // The controller's pop-ups in sight (menus: top-level, override-redirect,
    // not a tooltip).
    int OpenMenus() {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(x_, DefaultRootWindow(x_), &root, &parent, &children, &count) == 0) {
            return 0;
        }
        const Atom tooltip = XInternAtom(x_, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
        int open = 0;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(x_, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable || !attributes.override_redirect ||
                ClassOf(children[i]) != "velt-cdu" ||
                HasProperty(children[i], "_NET_WM_WINDOW_TYPE", tooltip)) {
                continue;
            }
            ++open;
        }
        if (children != nullptr) XFree(children);
        return open;
    }

    // The main window "VELT-Pultrix" when it is in sight, else None.
    Window MainWindow() {
        std::vector<Window> all;
        Walk(DefaultRootWindow(x_), &all);
        for (const Window window : all) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            if (XFetchName(x_, window, &name) == 0 || name == nullptr) continue;
            const bool match = std::string(name) == "VELT-Pultrix";
            XFree(name);
            if (match && XGetWindowAttributes(x_, window, &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                return window;
            }
        }
        return None;
    }

    void RightClick(Window window) {
        int x = 0;
        int y = 0;
        Window child = None;
        XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 4, 4, &x, &y, &child);
        XTestFakeMotionEvent(x_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(x_, 3, True, CurrentTime);
        XTestFakeButtonEvent(x_, 3, False, CurrentTime);
        XFlush(x_);
    }

    void TypeKey(KeySym key) {
        const KeyCode code = XKeysymToKeycode(x_, key);
        XTestFakeKeyEvent(x_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_, code, False, CurrentTime);
        XFlush(x_);
    }

    std::unique_ptr<velt::test::PrivateXServer> xserver_;
    std::unique_ptr<ChildProcess> trayer_;
    std::unique_ptr<ChildProcess> controller_;
    Display* x_ = nullptr;
};

TEST_F(TrayE2eTest, MenuLockedDuringTheDelayAnswersAfterItAndExitRemovesTheIcon) {
    WriteDelay(3);
    StartController();
    std::vector<Window> icons;
    ASSERT_TRUE(WaitFor([&] { return !(icons = TrayIcons()).empty(); }, 5000))
        << "no icon in the tray";
    // During the delay (3 s, its steps take clicks every 500 ms) the click
    // is taken and ignored. Looked for now: the main window that shows at
    // the end of the start would close an open menu.
    RightClick(icons.front());
    EXPECT_FALSE(WaitFor([&] { return OpenMenus() > 0; }, 1500))
        << "a menu opened during the start-up delay";
    ASSERT_TRUE(controller_->WaitForLine("running", 9000).has_value());

    RightClick(icons.front());
    ASSERT_TRUE(WaitFor([&] { return OpenMenus() == 1; }, 3000)) << "no menu after the delay";
    TypeKey(XK_x);  // E&xit
    EXPECT_EQ(controller_->Wait(8000), 0);
    XSync(x_, False);
    EXPECT_TRUE(TrayIcons().empty());
}

// With a tray the main window shows after the start, Escape hides it (the
// icon stays), and a stop signal ends the program with the icon gone.
TEST_F(TrayE2eTest, EscapeHidesTheWindowAndAStopSignalRemovesTheIcon) {
    WriteDelay(0);
    StartController();
    ASSERT_TRUE(WaitFor([&] { return !TrayIcons().empty(); }, 5000)) << "no icon in the tray";
    ASSERT_TRUE(controller_->WaitForLine("running", 8000).has_value());
    Window main = None;
    ASSERT_TRUE(WaitFor([&] { return (main = MainWindow()) != None; }, 3000))
        << "the main window did not show";
    XSetInputFocus(x_, main, RevertToPointerRoot, CurrentTime);
    TypeKey(XK_Escape);
    EXPECT_TRUE(WaitFor([&] { return MainWindow() == None; }, 3000)) << "Escape did not hide it";
    EXPECT_EQ(TrayIcons().size(), 1u);
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(8000), 0);
    XSync(x_, False);
    EXPECT_TRUE(TrayIcons().empty());
}

}  // namespace
}  // namespace velt::e2e
