#include "platform/x11/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <utility>

#include "error_traps.h"
#include "io_error_locks.h"

namespace velt::platform::x11 {
namespace {

// A server that could not be reached is tried again after this long at the
// soonest, so that pressing keys never waits on a dead address.
constexpr int64_t kRetryDelayMs = 1000;
// Longest property we read (titles, client lists), in 32-bit units.
constexpr long kMaxPropertyLongs = 4096;
// How far below a child of the root the client window of a frame may lie.
constexpr int kFrameDepth = 2;
// How long a spare keycode stays bound after its key's release.
constexpr int64_t kBindingGraceMs = 2000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string DescribeDisplay(const std::string& name) {
    if (!name.empty()) return name;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr && *env != '\0' ? env : "(DISPLAY not set)";
}

}  // namespace

struct X11Display::Connection {
    Display* display = nullptr;
    std::string name;
    Window root = 0;
    ErrorSlot errors;
    bool has_xtest = false;
    bool has_xkb = false;
    unsigned alt_mask = Mod1Mask;
    unsigned super_mask = Mod4Mask;
    Atom net_active_window = 0;
    Atom net_supported = 0;
    Atom net_client_list_stacking = 0;
    Atom net_wm_name = 0;
    Atom utf8_string = 0;
    // Keysyms bound to spare keycodes: kept while their key is down and a
    // while after, so that the receiving program has looked the key up
    // before the keycode is freed again.
    struct Binding {
        KeyCode code = 0;
        int64_t released_ms = -1;  // -1 while down
    };
    std::map<KeySym, Binding> bound;

    ~Connection() {
        if (display == nullptr) return;
        if (!errors.lost) {
            for (const auto& [keysym, binding] : bound) Unbind(binding.code);
        }
        XCloseDisplay(display);
        UnregisterDisplay(display, &errors);
    }

    void ResetError() { errors.last_error = 0; }
    bool Failed() const { return errors.lost || errors.last_error != 0; }

    bool GetProperty(Window window, Atom property, Atom type, std::vector<unsigned char>& bytes,
                     int& format, unsigned long& items) const {
        Atom actual_type = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, kMaxPropertyLongs, False, type,
                               &actual_type, &format, &items, &after, &data) != Success) {
            return false;
        }
        const bool found = data != nullptr && actual_type != None;
        if (found) {
            const std::size_t unit =
                format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
            bytes.assign(data, data + items * unit);
        }
        if (data != nullptr) XFree(data);
        return found;
    }

    std::vector<Window> WindowList(Window window, Atom property) const {
        std::vector<unsigned char> bytes;
        int format = 0;
        unsigned long items = 0;
        if (!GetProperty(window, property, XA_WINDOW, bytes, format, items) || format != 32)
            return {};
        std::vector<Window> windows(items);
        for (unsigned long i = 0; i < items; ++i) {
            windows[i] = static_cast<Window>(reinterpret_cast<const long*>(bytes.data())[i]);
        }
        return windows;
    }

    bool HasClass(Window window) const {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) == 0) return false;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return true;
    }

    // The window itself when it carries WM_CLASS, else the first window
    // below it that does (a window manager's frame holds the client).
    Window ClientOf(Window window, int depth) const {
        if (HasClass(window)) return window;
        if (depth == 0) return 0;
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) return 0;
        Window found = 0;
        for (unsigned i = count; i > 0 && found == 0; --i)
            found = ClientOf(children[i - 1], depth - 1);
        if (children != nullptr) XFree(children);
        return found;
    }

    Window ParentOf(Window window) const {
        Window root_return = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root_return, &parent, &children, &count) == 0) return 0;
        if (children != nullptr) XFree(children);
        return parent;
    }

    std::string Title(Window window) const {
        std::vector<unsigned char> bytes;
        int format = 0;
        unsigned long items = 0;
        if (GetProperty(window, net_wm_name, utf8_string, bytes, format, items) && format == 8) {
            return std::string(bytes.begin(), bytes.end());
        }
        XTextProperty text{};
        if (XGetWMName(display, window, &text) == 0 || text.value == nullptr) return {};
        std::string title;
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(display, &text, &list, &count) >= Success &&
            list != nullptr) {
            for (int i = 0; i < count; ++i) title += list[i];
            XFreeStringList(list);
        }
        XFree(text.value);
        return title;
    }

    bool Describe(Window window, TopLevelWindow& out) const {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint) == 0) return false;
        out.id = window;
        out.instance_name = hint.res_name != nullptr ? hint.res_name : "";
        out.class_name = hint.res_class != nullptr ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
        out.title = Title(window);
        return true;
    }

    bool Supports(Atom atom) const {
        for (const Window item : WindowList(root, net_supported)) {
            if (item == atom) return true;
        }
        return false;
    }

    KeyCode SpareKeycode() const {
        int min_code = 0, max_code = 0;
        XDisplayKeycodes(display, &min_code, &max_code);
        int per_code = 0;
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code),
                                          max_code - min_code + 1, &per_code);
        if (map == nullptr) return 0;
        KeyCode spare = 0;
        for (int code = max_code; code >= min_code && spare == 0; --code) {
            const KeySym* syms = map + (code - min_code) * per_code;
            const bool empty =
                std::all_of(syms, syms + per_code, [](KeySym s) { return s == NoSymbol; });
            const bool taken = std::any_of(bound.begin(), bound.end(),
                                           [code](const auto& b) { return b.second.code == code; });
            if (empty && !taken) spare = static_cast<KeyCode>(code);
        }
        XFree(map);
        return spare;
    }

    void Unbind(KeyCode code) const {
        KeySym none[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, code, 2, none, 1);
        XSync(display, False);
    }

    // The keycode of `keysym`; one bound to a spare keycode when the map
    // has none (F13 to F24 often).
    KeyCode KeycodeFor(KeySym keysym) {
        if (const auto it = bound.find(keysym); it != bound.end()) {
            it->second.released_ms = -1;
            return it->second.code;
        }
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (code != 0) return code;
        const KeyCode spare = SpareKeycode();
        if (spare == 0) return 0;
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(display, spare, 2, syms, 1);
        XSync(display, False);
        bound[keysym] = Binding{spare, -1};
        return spare;
    }

    void MarkReleased(KeySym keysym) {
        if (const auto it = bound.find(keysym); it != bound.end()) it->second.released_ms = NowMs();
    }

    // Frees the spare keycodes of keys released long enough ago.
    void FreeBindings() {
        const int64_t now = NowMs();
        for (auto it = bound.begin(); it != bound.end();) {
            const bool free =
                it->second.released_ms >= 0 && now - it->second.released_ms >= kBindingGraceMs;
            if (free) Unbind(it->second.code);
            it = free ? bound.erase(it) : std::next(it);
        }
    }

    unsigned StateFor(unsigned held) const {
        unsigned state = 0;
        if ((held & kShiftHeld) != 0) state |= ShiftMask;
        if ((held & kControlHeld) != 0) state |= ControlMask;
        if ((held & kAltHeld) != 0) state |= alt_mask;
        if ((held & kSuperHeld) != 0) state |= super_mask;
        return state;
    }

    bool NeedsShift(KeyCode code, KeySym keysym) const {
        if (!has_xkb) return false;
        return XkbKeycodeToKeysym(display, code, 0, 0) != keysym &&
               XkbKeycodeToKeysym(display, code, 0, 1) == keysym;
    }

    void DrainEvents() {
        while (!errors.lost && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) XRefreshKeyboardMapping(&event.xmapping);
        }
    }
};

namespace {

void OnConnectionLost(Display* display, void* user_data) {
    // Called by Xlib instead of exit(): the connection is dead, the process lives.
    static_cast<ErrorSlot*>(user_data)->lost = true;
    velt_x11_rebalance_locks_after_io_error(display);
}

unsigned ModifierMask(Display* display, KeySym keysym, unsigned fallback) {
    const unsigned mask = XkbKeysymToModifiers(display, keysym);
    return mask != 0 ? mask : fallback;
}

std::unique_ptr<X11Display::Connection> OpenConnection(const std::string& name) {
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) return nullptr;
    auto c = std::make_unique<X11Display::Connection>();
    c->display = display;
    c->name = DisplayString(display);
    RegisterDisplay(display, &c->errors);
    XSetIOErrorExitHandler(display, OnConnectionLost, &c->errors);
    c->root = DefaultRootWindow(display);
    int event_base = 0, error_base = 0, major = 0, minor = 0, opcode = 0;
    c->has_xtest = XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    c->has_xkb = XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor) != 0;
    if (c->has_xkb) {
        c->alt_mask = ModifierMask(display, XK_Alt_L, Mod1Mask);
        c->super_mask = ModifierMask(display, XK_Super_L, Mod4Mask);
    }
    c->net_active_window = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    c->net_supported = XInternAtom(display, "_NET_SUPPORTED", False);
    c->net_client_list_stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    c->net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    c->utf8_string = XInternAtom(display, "UTF8_STRING", False);
    return c;
}

}  // namespace

X11Display::X11Display(std::string display_name) : display_name_(std::move(display_name)) {}

X11Display::~X11Display() {
    std::lock_guard guard(display_lock_);
    connection_.reset();
}

void X11Display::SetReporter(Reporter reporter) {
    std::lock_guard guard(reporter_lock_);
    reporter_ = std::move(reporter);
}

void X11Display::Report(const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::lock_guard guard(reporter_lock_);
    if (!reporter_) return;
    for (const auto& line : lines) reporter_(line);
}

X11Display::Connection* X11Display::Acquire(std::vector<std::string>& lines) {
    if (connection_) connection_->DrainEvents();
    if (connection_ && connection_->errors.lost) {
        lines.push_back("The X server of display " + connection_->name + " went away");
        connection_.reset();
        next_attempt_ms_ = 0;
    }
    if (!connection_) {
        const int64_t now = NowMs();
        if (now < next_attempt_ms_) return nullptr;
        connection_ = OpenConnection(display_name_);
        if (!connection_) {
            next_attempt_ms_ = now + kRetryDelayMs;
            if (!unavailable_reported_) {
                lines.push_back("Unable to open the X display " + DescribeDisplay(display_name_) +
                                "; no windows are found and synthesised keys are dropped");
            }
            unavailable_reported_ = true;
            return nullptr;
        }
        unavailable_reported_ = false;
        drop_reported_ = false;
    }
    connection_->FreeBindings();
    connection_->ResetError();
    return connection_.get();
}

bool X11Display::Connected() {
    std::vector<std::string> lines;
    bool connected = false;
    {
        std::lock_guard guard(display_lock_);
        connected = Acquire(lines) != nullptr;
    }
    Report(lines);
    return connected;
}

std::vector<TopLevelWindow> X11Display::TopLevelWindows() {
    std::vector<std::string> lines;
    std::vector<TopLevelWindow> windows;
    {
        std::lock_guard guard(display_lock_);
        if (Connection* c = Acquire(lines)) {
            std::vector<Window> candidates = c->WindowList(c->root, c->net_client_list_stacking);
            if (candidates.empty()) {
                Window root_return = 0, parent = 0;
                Window* children = nullptr;
                unsigned count = 0;
                if (XQueryTree(c->display, c->root, &root_return, &parent, &children, &count) !=
                    0) {
                    for (unsigned i = 0; i < count; ++i) {
                        if (const Window client = c->ClientOf(children[i], kFrameDepth)) {
                            candidates.push_back(client);
                        }
                    }
                    if (children != nullptr) XFree(children);
                }
            }
            // The server lists bottom first; windows are enumerated topmost first.
            std::reverse(candidates.begin(), candidates.end());
            for (const Window window : candidates) {
                TopLevelWindow info;
                if (c->Describe(window, info)) windows.push_back(std::move(info));
            }
        }
    }
    Report(lines);
    return windows;
}

bool X11Display::IsWindow(WindowId window) {
    if (window == kNoWindow) return false;
    std::vector<std::string> lines;
    bool exists = false;
    {
        std::lock_guard guard(display_lock_);
        if (Connection* c = Acquire(lines)) {
            XWindowAttributes attributes;
            exists = XGetWindowAttributes(c->display, window, &attributes) != 0 && !c->Failed();
        }
    }
    Report(lines);
    return exists;
}

WindowId X11Display::FocusedWindow() {
    std::vector<std::string> lines;
    WindowId focused = kNoWindow;
    {
        std::lock_guard guard(display_lock_);
        if (Connection* c = Acquire(lines)) {
            Window window = 0;
            int revert = 0;
            XGetInputFocus(c->display, &window, &revert);
            // Up to the top-level window that holds the focus.
            while (window != None && window != PointerRoot && window != c->root && !c->Failed()) {
                const Window parent = c->ParentOf(window);
                if (c->HasClass(window) || parent == 0) break;
                if (parent == c->root) {
                    if (const Window client = c->ClientOf(window, kFrameDepth)) window = client;
                    break;
                }
                window = parent;
            }
            if (window != None && window != PointerRoot && window != c->root && !c->Failed()) {
                focused = window;
            }
        }
    }
    Report(lines);
    return focused;
}

bool X11Display::BringToFront(WindowId window) {
    std::vector<std::string> lines;
    bool done = false;
    {
        std::lock_guard guard(display_lock_);
        Connection* c = Acquire(lines);
        XWindowAttributes attributes;
        if (c != nullptr && window != kNoWindow &&
            XGetWindowAttributes(c->display, window, &attributes) != 0 && !c->Failed()) {
            if (c->Supports(c->net_active_window)) {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = window;
                event.xclient.message_type = c->net_active_window;
                event.xclient.format = 32;
                event.xclient.data.l[0] = 2;  // from a pager: window managers do not refuse it
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(c->display, c->root, False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &event);
            }
            XRaiseWindow(c->display, window);
            // Without a window manager nobody answers the request above.
            if (attributes.map_state == IsViewable) {
                XSetInputFocus(c->display, window, RevertToParent, CurrentTime);
            }
            XSync(c->display, False);
            done = !c->errors.lost;
        }
    }
    Report(lines);
    return done;
}

bool X11Display::SynthesizeKey(Key key, bool down) {
    std::vector<std::string> lines;
    bool sent = false;
    {
        std::lock_guard guard(display_lock_);
        Connection* c = Acquire(lines);
        if (c == nullptr || !c->has_xtest) {
            if (!drop_reported_) {
                lines.push_back(c == nullptr
                                    ? "No X display: synthesised keys are dropped"
                                    : "The X server has no XTest: synthesised keys are dropped");
            }
            drop_reported_ = true;
        } else {
            const KeySym keysym = key.kind == Key::Kind::kVirtualKey ? VirtualKeyToKeysym(key.code)
                                                                     : CharacterToKeysym(key.code);
            const KeyCode code = keysym != NoSymbol ? c->KeycodeFor(keysym) : 0;
            if (code != 0) {
                XTestFakeKeyEvent(c->display, code, down ? True : False, CurrentTime);
                if (!down) c->MarkReleased(keysym);
                XSync(c->display, False);
                sent = !c->Failed();
            }
        }
    }
    Report(lines);
    return sent;
}

bool X11Display::SendKey(WindowId window, Key key, bool down, unsigned held, Delivery delivery) {
    std::vector<std::string> lines;
    bool sent = false;
    {
        std::lock_guard guard(display_lock_);
        Connection* c = Acquire(lines);
        const KeySym keysym = key.kind == Key::Kind::kVirtualKey ? VirtualKeyToKeysym(key.code)
                                                                 : CharacterToKeysym(key.code);
        const KeyCode code = c != nullptr && keysym != NoSymbol ? c->KeycodeFor(keysym) : 0;
        if (code != 0 && window != kNoWindow) {
            XKeyEvent event{};
            event.type = down ? KeyPress : KeyRelease;
            event.display = c->display;
            event.window = window;
            event.root = c->root;
            event.subwindow = None;
            event.time = CurrentTime;
            event.x = event.y = event.x_root = event.y_root = 1;
            event.same_screen = True;
            event.keycode = code;
            event.state = c->StateFor(held);
            if (key.kind == Key::Kind::kCharacter && c->NeedsShift(code, keysym))
                event.state |= ShiftMask;
            const Status status =
                XSendEvent(c->display, window, True, down ? KeyPressMask : KeyReleaseMask,
                           reinterpret_cast<XEvent*>(&event));
            if (!down) c->MarkReleased(keysym);
            if (delivery == Delivery::kSend) {
                XSync(c->display, False);
            } else {
                XFlush(c->display);
            }
            sent = status != 0 && !c->Failed();
        }
    }
    Report(lines);
    return sent;
}

bool X11Display::LockKeyOn(LockKey key) {
    static constexpr const char* kNames[] = {"Caps Lock", "Num Lock", "Scroll Lock"};
    const auto index = static_cast<unsigned>(key);
    std::vector<std::string> lines;
    bool on = false;
    {
        std::lock_guard guard(display_lock_);
        Connection* c = Acquire(lines);
        if (c != nullptr && c->has_xkb) {
            const Atom name = XInternAtom(c->display, kNames[index], True);
            Bool state = False;
            if (name != None &&
                XkbGetNamedIndicator(c->display, name, nullptr, &state, nullptr, nullptr)) {
                on = state != False;
            } else {
                // A keymap without the indicator names: the usual order.
                unsigned states = 0;
                if (XkbGetIndicatorState(c->display, XkbUseCoreKbd, &states) == Success) {
                    on = (states & (1u << index)) != 0;
                }
            }
            if (c->errors.lost) on = false;
        }
    }
    Report(lines);
    return on;
}

bool X11Display::RoundTrip() {
    std::vector<std::string> lines;
    bool done = false;
    {
        std::lock_guard guard(display_lock_);
        if (Connection* c = Acquire(lines)) {
            XSync(c->display, False);
            done = !c->errors.lost;
        }
    }
    Report(lines);
    return done;
}

}  // namespace velt::platform::x11
