#pragma once

// The X11 side of the keystroke modules: top-level windows with their class
// and title, the focused window, synthesised keys (XTest), key events sent
// to one window (XSendEvent) and the lock keys' toggle states (Xkb).
//
// One X11Display is one connection, opened on first use and again after the
// server went away. Every call is safe from any thread; calls are serialised
// on the connection. Without a server every call fails quietly: no windows,
// keys dropped, lock keys off. A lost server never ends the process.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velt::platform::x11 {

// An X window id; 0 is no window.
using WindowId = unsigned long;
inline constexpr WindowId kNoWindow = 0;

struct TopLevelWindow {
    WindowId id = kNoWindow;
    // The two parts of WM_CLASS.
    std::string instance_name;
    std::string class_name;
    // _NET_WM_NAME, else WM_NAME, as UTF-8.
    std::string title;
};

// A key as the engine names it: a Windows virtual-key code, or a character
// that the keyboard map translates.
struct Key {
    enum class Kind : uint8_t { kVirtualKey, kCharacter };
    Kind kind = Kind::kVirtualKey;
    uint8_t code = 0;

    static Key Virtual(uint8_t vk) { return {Kind::kVirtualKey, vk}; }
    static Key Character(uint8_t character) { return {Kind::kCharacter, character}; }
};

// Modifiers held while a key event is sent, as bits.
enum Modifier : unsigned {
    kNoModifier = 0,
    kShiftHeld = 1u << 0,
    kControlHeld = 1u << 1,
    kAltHeld = 1u << 2,
    kSuperHeld = 1u << 3,
};

// kSend waits until the server has handled the event (a round trip);
// kPost only queues it.
enum class Delivery : uint8_t { kSend, kPost };

enum class LockKey : uint8_t { kCapsLock, kNumLock, kScrollLock };

class X11Display {
public:
    // Receives one line for each change worth a log line: the display could
    // not be opened, the server went away, synthesised keys were dropped.
    using Reporter = std::function<void(const std::string& line)>;

    // `display_name` empty: $DISPLAY at the moment the connection is opened.
    explicit X11Display(std::string display_name = {});
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // Called with no lock of ours held, on the calling thread.
    void SetReporter(Reporter reporter);

    // True when a server answers (opening the connection if needed).
    bool Connected();

    // Top-level client windows, topmost first.
    std::vector<TopLevelWindow> TopLevelWindows();
    bool IsWindow(WindowId window);
    // The top-level window that holds the keyboard focus, or kNoWindow.
    WindowId FocusedWindow();
    // _NET_ACTIVE_WINDOW when a window manager offers it, then raise and
    // input focus. False when the window is gone or there is no server.
    bool BringToFront(WindowId window);

    // XTest key down or up; goes to the focused window. A character key is
    // sent without the Shift its keysym may need.
    bool SynthesizeKey(Key key, bool down);
    // A KeyPress or KeyRelease sent to `window` with `held` (Modifier bits)
    // in its state; a character that needs Shift has Shift in its state.
    // False when the window is gone (kSend only) or there is no server.
    bool SendKey(WindowId window, Key key, bool down, unsigned held, Delivery delivery);

    // Toggle state of a lock key; off without a server.
    bool LockKeyOn(LockKey key);

    // One round trip to the server (for benchmarks: the cost it stands for).
    bool RoundTrip();

    // The open connection (defined in the source file).
    struct Connection;

private:
    // With display_lock_ held: the open connection, opened or reopened as
    // needed; null without a server. Lines to report go to `lines`.
    Connection* Acquire(std::vector<std::string>& lines);
    void Report(const std::vector<std::string>& lines);

    const std::string display_name_;
    std::mutex reporter_lock_;  // guards reporter_
    Reporter reporter_;
    mutable std::mutex display_lock_;  // guards connection_ and the fields below
    std::unique_ptr<Connection> connection_;
    bool unavailable_reported_ = false;
    bool drop_reported_ = false;
    int64_t next_attempt_ms_ = 0;
};

// The keysym of a Windows virtual-key code (0 when the table has none),
// and of a character (0 for characters that have no key).
unsigned long VirtualKeyToKeysym(uint8_t vk);
unsigned long CharacterToKeysym(uint8_t character);

}  // namespace velt::platform::x11
