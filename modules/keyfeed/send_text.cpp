/*
 * Interprets a keystroke script: plain characters are typed one by one, and <NAME> or </NAME> tags
 * press, release or tap keys from the keyword table, or pause. SendText resets the per-script
 * state, then hands the script to TypeByKeyboard for kinds 0 and 1, which synthesises keys, or to
 * TypeByMessages for kinds 2 to 4, which sends key events to the target window. Afterwards it
 * releases any virtual key still held down by synthesis. held_ follows the modifiers carried by
 * sent events, and synthesised_down_ the virtual keys synthesised down.
 */
#include "keyfeed/send_text.h"

#include <strings.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using velt::platform::x11::Delivery;
using velt::platform::x11::Key;

// Only these virtual keys count as modifiers, both for the held-modifier bits and for kind 4's
// extra synthesis.
constexpr uint8_t kVkShift = 0x10;
constexpr uint8_t kVkControl = 0x11;
constexpr uint8_t kVkAlt = 0x12;
constexpr uint8_t kVkLeftWin = 0x5B;
constexpr uint8_t kVkRightWin = 0x5C;

// Pauses in milliseconds, taken through sleep_, so a test sleep function can count them instead of
// waiting.
constexpr int kBeforeKeyDownMs = 10;
constexpr int kBeforeKeyUpMs = 50;
constexpr int kFrontPauseMs = 500;
constexpr int kBeforeModifierDownMs = 1;
constexpr int kBeforeModifierUpMs = 5;

bool IsShiftControlAlt(uint8_t code) {
    return code == kVkShift || code == kVkControl || code == kVkAlt;
}

// The modifier bit a virtual key holds while it is down in sent events.
unsigned ModifierOf(const Key& key) {
    if (key.kind != Key::Kind::kVirtualKey) return velt::platform::x11::kNoModifier;
    switch (key.code) {
        case kVkShift:
            return velt::platform::x11::kShiftHeld;
        case kVkControl:
            return velt::platform::x11::kControlHeld;
        case kVkAlt:
            return velt::platform::x11::kAltHeld;
        case kVkLeftWin:
        case kVkRightWin:
            return velt::platform::x11::kSuperHeld;
        default:
            return velt::platform::x11::kNoModifier;
    }
}

// Tag names are upper-cased before lookup, so <ctrl> and <CTRL> are the same tag.
std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// A decimal count as the pause tag holds it: leading blanks, an optional
// sign, digits up to the first non-digit; no digits is 0. Bounded to
// 0..max, so a huge or negative count cannot freeze the caller.
int DelaySeconds(const std::string& text, int max) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Clamped at each digit, so the value never exceeds max and cannot overflow: with max 30,
        // " 12x" gives 12, "999" gives 30 and "-5" gives 0.
        value = std::min<long>(value * 10 + (text[i] - '0'), max);
    }
    return negative ? 0 : static_cast<int>(value);
}

// Position of `needle` in `text` from `from` on, ignoring ASCII case.
std::size_t FindNoCase(const std::string& text, const std::string& needle, std::size_t from) {
    // A start past the end, or a needle longer than the text, finds nothing.
    if (needle.size() > text.size()) return std::string::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
    }
    return std::string::npos;
}

}  // namespace

CSendText::CSendText(velt::platform::x11::X11Display& display, Sleep sleep)
    : display_(display), sleep_(std::move(sleep)) {
    // Arguments: description, toggles (1 lets <X> press and </X> release), virtual_key (0 means
    // the code is a character), code, and extended.
    AddKeyword("ALT", "Presses (or releases) the ALT key", 1, 1, 0x12, 0);
    AddKeyword("CTRL", "Presses (or releases) the CTRL key", 1, 1, 0x11, 0);
    AddKeyword("SHIFT", "Presses (or releases) the SHIFT key", 1, 1, 0x10, 0);
    AddKeyword("APP", "Presses (or releases) the Windows Application key", 1, 1, 0x5D, 0);
    AddKeyword("LWIN", "Presses (or releases) the left Windows key", 1, 1, 0x5B, 0);
    AddKeyword("RWIN", "Presses (or releases) the right Windows key", 1, 1, 0x5C, 0);
    AddKeyword("ESC", "Presses the Escape key", 0, 1, 0x1B, 0);
    // Names F1 to F24, each with its own code derived from the number.
    for (int number = 1; number <= 24; ++number) {
        char name[8];
        char description[32];
        std::snprintf(name, sizeof(name), "F%d", number);
        std::snprintf(description, sizeof(description), "Presses the F%d key", number);
        AddKeyword(name, description, 0, 1, static_cast<uint8_t>(0x6F + number), 0);
    }
    AddKeyword("TAB", "Presses the Tab key", 0, 1, 0x09, 0);
    AddKeyword("BACK", "Presses the Backspace key", 0, 1, 0x08, 0);
    AddKeyword("PGUP", "Presses the Page Up key", 0, 1, 0x21, 1);
    AddKeyword("PGDN", "Presses the Page Down key", 0, 1, 0x22, 1);
    AddKeyword("INS", "Presses the Insert key", 0, 1, 0x2D, 1);
    AddKeyword("DEL", "Presses the Delete key", 0, 1, 0x2E, 1);
    AddKeyword("HOME", "Presses the Home key", 0, 1, 0x24, 1);
    AddKeyword("END", "Presses the End key", 0, 1, 0x23, 1);
    AddKeyword("UP", "Presses the Up key", 0, 1, 0x26, 1);
    AddKeyword("DOWN", "Presses the Down key", 0, 1, 0x28, 0);
    AddKeyword("LEFT", "Presses the Left key", 0, 1, 0x25, 1);
    AddKeyword("RIGHT", "Presses the Right key", 0, 1, 0x27, 1);
    AddKeyword("ENTER", "Presses the Enter key", 0, 1, 0x0D, 0);
    // LT and GT are characters, so <LT> types a literal '<'.
    AddKeyword("LT", "Presses the < key", 0, 0, '<', 0);
    AddKeyword("GT", "Presses the > key", 0, 0, '>', 0);
    AddKeyword("PAUSE", "Presses the Pause key", 0, 1, 0x13, 0);
    // A pause tag: ProcessTag checks for its code before any key is sent.
    AddKeyword("DELAY", "Starts or finishes the delay of x amount of seconds", 1, 1, kDelayCode, 0);
}

CSendText::~CSendText() = default;

void CSendText::RealSleep(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void CSendText::AddKeyword(const std::string& name, const std::string& description, uint8_t toggles,
                           uint8_t virtual_key, uint8_t code, uint8_t extended) {
    // emplace leaves an existing entry alone, so a repeated name keeps its first registration.
    keywords_.emplace(name, KeywordEntry{description, toggles, virtual_key, code, extended});
}

uint8_t CSendText::SendText(WindowId target, int32_t kind, const std::string& script,
                            uint8_t bring_to_front, uint8_t keep_focus) {
    // Every '<' at or after the last '>' is typed as a character; with no '>', last_close_ is 0
    // and no '<' starts a tag.
    const std::size_t last = script.rfind('>');
    last_close_ = last == std::string::npos ? 0 : last;
    held_ = velt::platform::x11::kNoModifier;
    uint8_t result = 0;
    // A kind outside 0 to 4 types nothing and returns 0.
    if (kind == 0 || kind == 1) {
        result = TypeByKeyboard(target, script, bring_to_front, keep_focus);
    } else if (kind >= 2 && kind <= 4) {
        result = TypeByMessages(target, script, kind);
    }
    // Runs whatever the typing returned, so <CTRL>a without </CTRL> still ends with Control
    // released.
    ReleaseHeldKeys();
    return result;
}

uint8_t CSendText::TypeByKeyboard(WindowId target, const std::string& script,
                                  uint8_t bring_to_front, uint8_t keep_focus) {
    using velt::platform::x11::kNoWindow;
    target_ = target;
    // Focus handling applies only when there is a target; with none, keys go to whatever window
    // has focus.
    focus_mode_ = target != kNoWindow ? bring_to_front : 0;
    if (target != kNoWindow && !display_.IsWindow(target)) return 0;
    WindowId previous = kNoWindow;
    if (focus_mode_ == 1) {
        previous = display_.FocusedWindow();
        // The target already has focus, so there is nothing to restore afterwards.
        if (previous == target) {
            previous = kNoWindow;
        } else if (display_.IsWindow(target)) {
            BringToFront(target);
            sleep_(kFrontPauseMs);
        }
    }
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto c = static_cast<uint8_t>(script[i]);
        // A '<' that is not a tag falls through and is typed.
        if (c == '<' && ProcessTag(script, i, 0) == TagResult::kDone) continue;
        if (target != kNoWindow && focus_mode_ == 1) {
            // A target that closes mid-script ends the typing, yet the call still returns 1.
            if (!display_.IsWindow(target)) break;
            if (display_.FocusedWindow() != target) BringToFront(target);
        }
        sleep_(kBeforeKeyDownMs);
        display_.SynthesizeKey(Key::Character(c), true);
        sleep_(kBeforeKeyUpMs);
        display_.SynthesizeKey(Key::Character(c), false);
    }
    // Focus goes back only if it was taken from another window and keep_focus is 0.
    if (bring_to_front == 1 && keep_focus == 0 && previous != kNoWindow) {
        BringToFront(previous);
        sleep_(kFrontPauseMs);
    }
    return 1;
}

uint8_t CSendText::TypeByMessages(WindowId target, const std::string& script, int32_t kind) {
    if (!display_.IsWindow(target)) return 0;
    target_ = target;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const auto c = static_cast<uint8_t>(script[i]);
        if (c == '<' && ProcessTag(script, i, kind) == TagResult::kDone) continue;
        // Each character is a tap: a key-down event, then a key-up event.
        SendKey(Action::kTap, c, kind, 0, 0);
    }
    return 1;
}

CSendText::TagResult CSendText::ProcessTag(const std::string& script, std::size_t& i,
                                           int32_t kind) {
    // A '<' with no '>' after it is an ordinary character.
    if (i >= last_close_) return TagResult::kNotATag;
    Action action = Action::kPress;
    std::size_t start = i + 1;
    if (script.compare(i, 2, "</") == 0) {
        action = Action::kRelease;
        start = i + 2;
    }
    // A '>' exists here because i lies before last_close_; i is left on it so the caller's ++i
    // moves past the tag.
    const std::size_t close = script.find('>', start);
    const std::string name = UpperAscii(script.substr(start, close - start));
    i = close;
    // An unknown name is still consumed, so <FOO> types nothing.
    const auto it = keywords_.find(name);
    // An unknown tag types nothing.
    if (it == keywords_.end()) return TagResult::kDone;
    const KeywordEntry& entry = it->second;
    if (entry.code == kDelayCode) {
        Delay(script, i, name);
        return TagResult::kDone;
    }
    // Keys that do not toggle, and characters, tap on either form of the tag, so </F1> also taps
    // F1.
    if (entry.toggles == 0 || entry.virtual_key == 0) action = Action::kTap;
    // For kind 0 with focus handling, the target is brought back to the front first, and the tag
    // is dropped if the target has closed.
    if (kind == 0 && target_ != velt::platform::x11::kNoWindow && focus_mode_ == 1 &&
        KeepTargetInFront() == 0) {
        return TagResult::kDone;
    }
    SendKey(action, entry.code, kind, entry.virtual_key, entry.extended);
    return TagResult::kDone;
}

// At i, the '>' of a pause tag: waits the count up to the closing tag and
// leaves i at that tag's '>'. Without a closing tag nothing waits and i
// stays, so the next character is typed.
void CSendText::Delay(const std::string& script, std::size_t& i, const std::string& name) {
    // Example: in "<DELAY>2</DELAY>", i is 6 and the closing tag is found at 8 regardless of case;
    // 2000 ms pass, and i becomes 15, the closing tag's last '>'.
    const std::string closing = "</" + name + ">";
    const std::size_t at = FindNoCase(script, closing, i + 1);
    if (at == std::string::npos) return;
    const int seconds = DelaySeconds(script.substr(i + 1, at - i - 1), kMaxDelaySeconds);
    sleep_(seconds * 1000);
    i = at + closing.size() - 1;
}

void CSendText::SendKey(Action action, uint8_t value, int32_t kind, uint8_t virtual_key,
                        uint8_t /*extended: no X counterpart; the keysym says it all*/) {
    // virtual_key 1 sends the code as a virtual key; 0 sends it as a character.
    const Key key = virtual_key == 1 ? Key::Virtual(value) : Key::Character(value);
    // A press sends only the key-down, a release only the key-up, and a tap both.
    const bool down = action != Action::kRelease;
    const bool up = action != Action::kPress;
    if (kind == 0 || kind == 1) {
        if (down) {
            sleep_(kBeforeKeyDownMs);
            Synthesize(key, true);
        }
        if (up) {
            sleep_(kBeforeKeyUpMs);
            Synthesize(key, false);
        }
    } else if (kind == 2 || kind == 3) {
        if (down) SendMessage(key, true, kind);
        if (up) SendMessage(key, false, kind);
    } else if (kind == 4) {
        // Kind 4 also synthesises Shift, Control and Alt themselves around their events, and these
        // are tracked so they can be released at the end.
        const bool modifier = virtual_key == 1 && IsShiftControlAlt(value);
        if (down) {
            if (modifier) {
                sleep_(kBeforeModifierDownMs);
                Synthesize(key, true);
            }
            SendMessage(key, true, kind);
        }
        if (up) {
            if (modifier) {
                sleep_(kBeforeModifierUpMs);
                Synthesize(key, false);
            }
            SendMessage(key, false, kind);
        }
    }
}

void CSendText::Synthesize(Key key, bool down) {
    display_.SynthesizeKey(key, down);
    if (key.kind != Key::Kind::kVirtualKey) return;
    if (down) {
        // Only virtual keys are tracked; characters always tap, so they are never left down.
        synthesised_down_.insert(key.code);
    } else {
        synthesised_down_.erase(key.code);
    }
}

// One key message: the KeyPress stands for the key-down and the character
// message together, the KeyRelease for the key-up. The event carries the
// modifiers held before it, as a keyboard's would.
void CSendText::SendMessage(Key key, bool down, int32_t kind) {
    const Delivery delivery = kind == 3 ? Delivery::kPost : Delivery::kSend;
    display_.SendKey(target_, key, down, held_, delivery);
    const unsigned modifier = ModifierOf(key);
    // Updated after sending: in "<SHIFT>a", the Shift press carries no modifier and the 'a'
    // carries Shift.
    held_ = down ? (held_ | modifier) : (held_ & ~modifier);
}

void CSendText::BringToFront(WindowId window) {
    display_.BringToFront(window);
}

uint8_t CSendText::KeepTargetInFront() {
    // A return of 0 tells ProcessTag that the target has gone.
    if (!display_.IsWindow(target_)) return 0;
    if (display_.FocusedWindow() != target_) BringToFront(target_);
    return 1;
}

// Each release erases its code from the set, so the loop ends once every tracked key is up.
void CSendText::ReleaseHeldKeys() {
    while (!synthesised_down_.empty()) Synthesize(Key::Virtual(*synthesised_down_.begin()), false);
}
