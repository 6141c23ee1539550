// The X11 layer against a private Xvfb and the recording client.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x11_display.h"
#include "test_support/sync.h"
#include "x11_test_rig.h"

namespace {

// Whether the server's keyboard map has a key for `keysym` now.
bool KeysymHasKeycode(KeySym keysym) {
    // Opens a fresh connection on each call, so the answer comes from the server's keymap as it is
    // now and not from a map another connection cached earlier. Returns false when no server can
    // be reached.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const bool has = XKeysymToKeycode(display, keysym) != 0;
    XCloseDisplay(display);
    return has;
}

using velt::platform::x11::Delivery;
using velt::platform::x11::Key;
using velt::platform::x11::LockKey;
using velt::platform::x11::TopLevelWindow;
using velt::platform::x11::X11Display;
using velt::test::Describe;
using velt::test::KeyRecorder;
using Lines = std::vector<std::string>;

class X11DisplayTest : public ::testing::Test {
protected:
    // Stops a test whose private server failed to start, before any X call is made.
    void SetUp() override { ASSERT_TRUE(server_.Started()); }

    // The pointer points into `windows`, so it is valid only while that vector lives unchanged. It
    // is nullptr when no entry has the id.
    const TopLevelWindow* Find(const std::vector<TopLevelWindow>& windows, unsigned long id) {
        const auto it = std::find_if(windows.begin(), windows.end(),
                                     [id](const TopLevelWindow& w) { return w.id == id; });
        return it == windows.end() ? nullptr : &*it;
    }

    velt::test::PrivateXServer server_;
};

TEST_F(X11DisplayTest, ListsTopLevelWindowsWithBothClassPartsAndTheirTitles) {
    // The first recorder sets instance, class and title, and also writes _NET_WM_NAME. The second
    // writes only WM_NAME (--wm-name-only), so its title check shows that the name is found when
    // _NET_WM_NAME is absent.
    KeyRecorder cdu({"--instance", "pm.exe", "--class", "Wine", "--title", "Project Magenta MCDU"});
    KeyRecorder plain({"--class", "Plain", "--title", "Only WM_NAME", "--wm-name-only"});
    ASSERT_TRUE(cdu.Ready() && plain.Ready());
    X11Display display;
    // Read after both Ready() calls, and each recorder prints its ready line only once its window
    // is mapped, so both windows can be listed.
    const auto windows = display.TopLevelWindows();
    const TopLevelWindow* first = Find(windows, cdu.window());
    const TopLevelWindow* second = Find(windows, plain.window());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->instance_name, "pm.exe");
    EXPECT_EQ(first->class_name, "Wine");
    EXPECT_EQ(first->title, "Project Magenta MCDU");
    EXPECT_EQ(second->title, "Only WM_NAME");
    // The later window lies on top and comes first.
    EXPECT_LT(second - windows.data(), first - windows.data());
}

TEST_F(X11DisplayTest, WindowsComeAndGoAndTakeTheFocus) {
    X11Display display;
    // `left` starts with --no-focus, so `right`, which takes the focus as it starts, is the
    // focused window until BringToFront moves the focus.
    KeyRecorder left({"--no-focus"});
    KeyRecorder right;  // takes the focus
    ASSERT_TRUE(left.Ready() && right.Ready());
    EXPECT_TRUE(display.IsWindow(left.window()));
    // kNoWindow must never count as a window.
    EXPECT_FALSE(display.IsWindow(velt::platform::x11::kNoWindow));
    EXPECT_EQ(display.FocusedWindow(), right.window());

    // BringToFront must both move the focus and raise the window, checked through FocusedWindow
    // and the first entry of TopLevelWindows.
    EXPECT_TRUE(display.BringToFront(left.window()));
    EXPECT_EQ(display.FocusedWindow(), left.window());
    EXPECT_EQ(display.TopLevelWindows().front().id, left.window()) << "raised to the top";

    // The id is copied before Quit, which waits for the recorder process to end. After that, every
    // call on the id must fail.
    const auto gone = left.window();
    left.Quit();
    EXPECT_FALSE(display.IsWindow(gone));
    EXPECT_FALSE(display.BringToFront(gone));
    EXPECT_FALSE(display.SendKey(gone, Key::Character('a'), true, 0, Delivery::kSend));
}

TEST_F(X11DisplayTest, SentKeysCarryTheHeldModifiersAndTheShiftACharacterNeeds) {
    KeyRecorder recorder({"--no-focus"});
    ASSERT_TRUE(recorder.Ready());
    X11Display display;
    const auto w = recorder.window();
    using velt::platform::x11::kControlHeld;
    using velt::platform::x11::kShiftHeld;
    // The expected lines show Virtual(0x79) arriving as F10 with state 0x4, the core Control bit,
    // on both press and release.
    EXPECT_TRUE(display.SendKey(w, Key::Virtual(0x79), true, kControlHeld, Delivery::kSend));
    EXPECT_TRUE(display.SendKey(w, Key::Virtual(0x79), false, kControlHeld, Delivery::kSend));
    // Character('A') with nothing held arrives as keysym a with state 0x1 (Shift), because the
    // shift the character needs is added. Character('a') with kShiftHeld gives the same line, and
    // '/' needs no shift, so it has no state.
    EXPECT_TRUE(display.SendKey(w, Key::Character('A'), true, 0, Delivery::kSend));
    EXPECT_TRUE(display.SendKey(w, Key::Character('a'), true, kShiftHeld, Delivery::kPost));
    EXPECT_TRUE(display.SendKey(w, Key::Character('/'), true, 0, Delivery::kPost));
    // No expected line ends in "synthesised": events from both kSend and kPost reach the recorder
    // with send_event set.
    EXPECT_TRUE(display.RoundTrip());
    EXPECT_EQ(Describe(recorder.Take()),
              (Lines{"press F10 state=0x4", "release F10 state=0x4", "press a state=0x1",
                     "press a state=0x1", "press slash"}));
}

TEST_F(X11DisplayTest, AKeysymWithoutAKeyIsBoundToASpareKeycodeWhileItIsSent) {
    KeyRecorder recorder;
    ASSERT_TRUE(recorder.Ready());
    X11Display display;
    // F13 to F24: VK 0x7C to 0x87. A tap through XTest, then one sent.
    ASSERT_FALSE(KeysymHasKeycode(XK_F13)) << "the keymap has F13: nothing to bind";
    // XTest input goes to the focused recorder with send_event clear, so it is described as
    // "synthesised". The SendKey events below are not.
    EXPECT_TRUE(display.SynthesizeKey(Key::Virtual(0x87), true));
    EXPECT_TRUE(display.SynthesizeKey(Key::Virtual(0x87), false));
    EXPECT_TRUE(display.SendKey(recorder.window(), Key::Virtual(0x7C), true, 0, Delivery::kSend));
    EXPECT_TRUE(display.SendKey(recorder.window(), Key::Virtual(0x7C), false, 0, Delivery::kSend));
    EXPECT_EQ(Describe(recorder.Take()), (Lines{"press F24 synthesised", "release F24 synthesised",
                                                "press F13", "release F13"}));
    // Freed again a little after the release, once the receiver had time to
    // look the key up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    // Polls every 50 ms for up to six seconds, calling RoundTrip on each pass. KeysymHasKeycode
    // opens a new connection each time, so a stale cached keymap cannot hide that a keycode was
    // freed.
    while ((KeysymHasKeycode(XK_F13) || KeysymHasKeycode(XK_F24)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display.RoundTrip();
    }
    // The loop ends either when both keysyms are free or at the deadline, so these checks fail
    // only when a binding outlived six seconds.
    EXPECT_FALSE(KeysymHasKeycode(XK_F13));
    EXPECT_FALSE(KeysymHasKeycode(XK_F24));
}

TEST_F(X11DisplayTest, LockKeysReadTheIndicators) {
    X11Display display;
    const LockKey keys[] = {LockKey::kCapsLock, LockKey::kNumLock, LockKey::kScrollLock};
    // The loop relies on every lock key being off at the start and left off at the end. Each key
    // in turn is switched on through its own XKB connection, must be the only one seen on, and is
    // switched off again.
    for (const LockKey key : keys) {
        // Failures are tagged with the key's numeric value.
        SCOPED_TRACE(static_cast<int>(key));
        EXPECT_FALSE(display.LockKeyOn(key));
        ASSERT_TRUE(velt::test::SetLockKey(key, true));
        EXPECT_TRUE(display.LockKeyOn(key));
        for (const LockKey other : keys) {
            if (other != key) {
                EXPECT_FALSE(display.LockKeyOn(other));
            }
        }
        ASSERT_TRUE(velt::test::SetLockKey(key, false));
        EXPECT_FALSE(display.LockKeyOn(key));
    }
}

TEST_F(X11DisplayTest, WithoutAServerNothingIsFoundAndDroppedKeysAreReportedOnce) {
    X11Display display(":9999");  // nobody listens there
    Lines reported;
    display.SetReporter([&reported](const std::string& line) { reported.push_back(line); });
    EXPECT_TRUE(display.TopLevelWindows().empty());
    EXPECT_EQ(display.FocusedWindow(), velt::platform::x11::kNoWindow);
    EXPECT_FALSE(display.SynthesizeKey(Key::Character('a'), true));
    EXPECT_FALSE(display.SynthesizeKey(Key::Character('a'), false));
    EXPECT_FALSE(display.LockKeyOn(LockKey::kNumLock));
    // Exactly two reports: one for the failed open and one for dropped synthesised keys. The
    // second SynthesizeKey, the window queries and the lock read add none, so each problem is
    // reported once.
    ASSERT_EQ(reported.size(), 2u) << ::testing::PrintToString(reported);
    EXPECT_NE(reported[0].find("Unable to open the X display :9999"), std::string::npos);
    EXPECT_EQ(reported[1], "No X display: synthesised keys are dropped");
}

TEST_F(X11DisplayTest, AServerThatGoesAwayIsReportedAndTheProcessLives) {
    velt::test::Watchdog watchdog;
    X11Display display;
    Lines reported;
    display.SetReporter([&reported](const std::string& line) { reported.push_back(line); });
    ASSERT_TRUE(velt::test::SetLockKey(LockKey::kNumLock, true));
    ASSERT_TRUE(display.LockKeyOn(LockKey::kNumLock));
    // The server stops while `display` still holds its connection. The calls below must return
    // false or empty results, and the process must keep running.
    server_.Stop();
    // One thread meets the dead connection, another closes it.
    bool on = true;
    std::thread([&] { on = display.LockKeyOn(LockKey::kNumLock); }).join();
    EXPECT_FALSE(on);
    EXPECT_TRUE(display.TopLevelWindows().empty());
    EXPECT_FALSE(display.SynthesizeKey(Key::Virtual(0x0D), true));
    // Later calls may add further lines; only the first one is fixed, and it names the display of
    // server_.
    ASSERT_GE(reported.size(), 1u);
    EXPECT_EQ(reported[0], "The X server of display " + server_.display() + " went away");
}

// Counts errors handed to the process-wide Xlib handler installed by the test below. Returning 0
// lets Xlib carry on.
int g_foreign_errors = 0;
int CountForeignError(Display*, XErrorEvent*) {
    ++g_foreign_errors;
    return 0;
}

TEST_F(X11DisplayTest, OtherConnectionsKeepTheirErrorHandlerAndGetItBackAfterUs) {
    // The previous handler is saved and restored at the end of the test, so other tests keep
    // theirs.
    const XErrorHandler before = XSetErrorHandler(CountForeignError);
    Display* foreign = XOpenDisplay(nullptr);
    ASSERT_NE(foreign, nullptr);
    const Window bogus = 0x1FFFFF;  // no client owns this id
    XWindowAttributes attributes;
    {
        X11Display display;
        ASSERT_TRUE(display.Connected());
        // X11Display's own error on the bogus id must be absorbed without reaching the global
        // handler, so the count stays 0.
        EXPECT_FALSE(display.IsWindow(bogus));  // trapped as ours
        EXPECT_EQ(g_foreign_errors, 0);
        // XGetWindowAttributes waits for the reply, so its BadWindow error has reached the handler
        // before the next line runs.
        XGetWindowAttributes(foreign, bogus, &attributes);
        EXPECT_EQ(g_foreign_errors, 1) << "an error on another connection went astray";
    }
    // Ours is gone (the module that holds it may be unloaded next).
    EXPECT_EQ(XSetErrorHandler(CountForeignError), CountForeignError);
    XGetWindowAttributes(foreign, bogus, &attributes);
    EXPECT_EQ(g_foreign_errors, 2);
    XCloseDisplay(foreign);
    XSetErrorHandler(before);
}

}  // namespace
