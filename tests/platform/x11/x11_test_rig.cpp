/*
 * Runs the key_recorder client as a child process, talks to it over its stdin and stdout, and
 * turns its printed key lines into RecordedKey values; Describe renders these as the short strings
 * the tests compare. A KeyRecorder is ready once the child prints "ready" with its window id. Take
 * sends "sync" and parses lines until "synced", and Quit, also run by the destructor, waits for
 * the child to exit. SetLockKey uses its own XKB connection to lock Caps or Num Lock or to set the
 * Scroll Lock indicator.
 */
#include "x11_test_rig.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sstream>

#include "test_support/temp_dir.h"

namespace velt::test {

std::string Describe(const RecordedKey& key) {
    std::ostringstream out;
    out << (key.press ? "press " : "release ") << key.keysym;
    // State and "synthesised" appear only when they differ from the usual case. A plain sent slash
    // reads "press slash", and Control-F10 reads "press F10 state=0x4".
    if (key.state != 0) out << " state=0x" << std::hex << key.state;
    if (!key.sent) out << " synthesised";
    return out.str();
}

std::vector<std::string> Describe(const std::vector<RecordedKey>& keys) {
    std::vector<std::string> out;
    for (const auto& key : keys) out.push_back(Describe(key));
    return out;
}

KeyRecorder::KeyRecorder(std::vector<std::string> args) {
    process_ = std::make_unique<ChildProcess>(BuiltProgram("key_recorder").string(), args);
    const auto line = process_->WaitForLine("ready ");
    // The id is read in hex from "0x" on. When no ready line arrives, window_ stays kNoWindow and
    // Ready() is false.
    if (line) window_ = std::stoul(line->substr(line->find("0x")), nullptr, 16);
}

KeyRecorder::~KeyRecorder() {
    Quit();
}

std::vector<RecordedKey> KeyRecorder::Take() {
    std::vector<RecordedKey> keys;
    if (!process_) return keys;
    process_->WriteLine("sync");
    for (;;) {
        const auto line = process_->ReadLine();
        if (!line || *line == "synced") break;
        std::istringstream in(*line);
        std::string word, kind, keysym, state, sent;
        in >> word >> kind >> keysym >> state >> sent;
        // Lines other than key events are skipped. The keysym and state are taken after their '=',
        // with the state read as hex.
        if (word != "key") continue;
        RecordedKey key;
        key.press = kind == "press";
        key.keysym = keysym.substr(keysym.find('=') + 1);
        key.state =
            static_cast<unsigned>(std::stoul(state.substr(state.find('=') + 1), nullptr, 16));
        key.sent = sent == "sent=1";
        keys.push_back(key);
    }
    return keys;
}

bool KeyRecorder::Focus() {
    if (!process_) return false;
    process_->WriteLine("focus");
    return process_->WaitForLine("focused").has_value();
}

void KeyRecorder::Quit() {
    if (!process_) return;
    process_->WriteLine("quit");
    process_->Wait();
    process_.reset();
}

bool SetLockKey(platform::x11::LockKey key, bool on) {
    Display* display = XkbOpenDisplay(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (display == nullptr) return false;
    bool done = false;
    if (key == platform::x11::LockKey::kScrollLock) {
        const Atom name = XInternAtom(display, "Scroll Lock", False);
        done = XkbSetNamedIndicator(display, name, True, on ? True : False, False, nullptr) != 0;
    } else {
        const unsigned mask = key == platform::x11::LockKey::kCapsLock
                                  ? LockMask
                                  : XkbKeysymToModifiers(display, XK_Num_Lock);
        done = mask != 0 && XkbLockModifiers(display, XkbUseCoreKbd, mask, on ? mask : 0) != 0;
    }
    // The change must reach the server before the connection closes and the caller checks the
    // indicators.
    XSync(display, False);
    XCloseDisplay(display);
    return done;
}

}  // namespace velt::test
