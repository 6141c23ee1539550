// A small X client for the tests: one top-level window with the class and
// title it is given, printing every KeyPress and KeyRelease it receives:
//   key press|release keysym=<name> state=0x<hex> sent=0|1
// Standard input takes "sync" (answers "synced" once every event the server
// had for us is printed), "focus" (takes the input focus, answers
// "focused") and "quit". It prints "ready 0x<window>" once mapped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Options {
    std::string instance = "recorder";
    std::string class_name = "Recorder";
    std::string title = "Recorder";
    bool net_wm_name = true;
    bool focus = true;
};

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--instance" && has_value)
            options.instance = argv[++i];
        else if (arg == "--class" && has_value)
            options.class_name = argv[++i];
        else if (arg == "--title" && has_value)
            options.title = argv[++i];
        else if (arg == "--wm-name-only")
            options.net_wm_name = false;
        else if (arg == "--no-focus")
            options.focus = false;
    }
    return options;
}

Window MakeWindow(Display* display, const Options& options) {
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XClassHint hint{};
    std::string instance = options.instance;
    std::string class_name = options.class_name;
    hint.res_name = instance.data();
    hint.res_class = class_name.data();
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, options.title.c_str());
    if (options.net_wm_name) {
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                        XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(options.title.data()),
                        static_cast<int>(options.title.size()));
    }
    XSelectInput(display, window, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    return window;
}

void Print(XEvent& event) {
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    if (event.type != KeyPress && event.type != KeyRelease) return;
    // Asked of the server, not of Xlib's cached map: a spare keycode bound a
    // moment ago may not have reached that cache when the key is read.
    int per_keycode = 0;
    KeySym* symbols = XGetKeyboardMapping(
        event.xkey.display, static_cast<KeyCode>(event.xkey.keycode), 1, &per_keycode);
    const KeySym keysym = symbols != nullptr && per_keycode > 0 ? symbols[0] : NoSymbol;
    if (symbols != nullptr) XFree(symbols);
    const char* name = XKeysymToString(keysym);
    std::printf("key %s keysym=%s state=0x%x sent=%d\n",
                event.type == KeyPress ? "press" : "release", name != nullptr ? name : "NoSymbol",
                event.xkey.state, event.xkey.send_event ? 1 : 0);
}

void Drain(Display* display) {
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        Print(event);
    }
    std::fflush(stdout);
}

// False on "quit" or the end of input.
bool Command(Display* display, Window window, const std::string& line) {
    if (line == "sync") {
        XSync(display, False);
        Drain(display);
        std::puts("synced");
    } else if (line == "focus") {
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        std::puts("focused");
    } else if (line == "quit") {
        return false;
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("key_recorder: no display\n", stderr);
        return 2;
    }
    const Window window = MakeWindow(display, options);
    if (options.focus) XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::printf("ready 0x%lx\n", window);
    std::fflush(stdout);
    std::string pending;
    for (;;) {
        Drain(display);
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return 1;
        if ((fds[1].revents & (POLLIN | POLLHUP)) == 0) continue;
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        bool quit = false;
        for (auto end = pending.find('\n'); end != std::string::npos && !quit;
             end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            quit = !Command(display, window, line);
        }
        if (quit) break;
    }
    XCloseDisplay(display);
    return 0;
}
