/*
 * Implements the keystroke worker: ProcessInput maps a pressed switch to its script and has a
 * CSendText engine type it, either into the CDU window found by CheckGetCDUWindow and
 * EnumWindowsForCDUProc or into the focused window. The thread's Poll compares each enabled lock
 * key's toggle state with the last one seen, sends an LED request on a change, and sends two
 * further LED requests once. lock_states_ holds both the last seen lock states and the two
 * one-time flags, all starting at -1.
 */
#include "keyfeed/package_project_magenta.h"

#include <strings.h>

#include "platform/profile_file.h"

namespace {

using velt::platform::x11::LockKey;

constexpr const char* kConstructorSource = "CPackageProjectMagenta::CPackageProjectMagenta";
constexpr const char* kInputSource = "CPackageProjectMagenta::ProcessInput";
constexpr const char* kSearchSource = "CPackageProjectMagenta::CheckGetCDUWindow";
constexpr const char* kEnumSource = "CPackageProjectMagenta::EnumWindowsForCDUProc";
constexpr const char* kOutputSource = "CPackageProjectMagenta::ProcessOutput";
constexpr const char* kDisplaySource = "CPackageProjectMagenta::X11Display";

// SendText kinds: 4 sends key events to the window and also synthesises Shift, Control and Alt,
// while 0 synthesises every key to the focused window.
constexpr int kMessageKind = 4;
constexpr int kKeyboardKind = 0;
// Window text and class are read as into a 260-byte buffer.
constexpr std::size_t kWindowTextLength = 259;
// Serves both as the never-seen initial state and as ProcessOutput's no-change result, so the
// first look at each lock key always reports its state.
constexpr int32_t kUnknown = -1;
constexpr int32_t kLcdDone = 1;
constexpr int32_t kBacklightDone = 2;
constexpr int32_t kBacklightLed = 253;
constexpr int32_t kDisplayLed = 254;

std::string Cut(const std::string& text) {
    return text.substr(0, kWindowTextLength);
}

// Case-blind and exact in length, unlike the prefix test used on titles.
bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const char* Label(int32_t key) {
    switch (key) {
        case kLcdDone:
            return "LCD";
        case kBacklightDone:
            return "Backlighting";
        case CPackageProjectMagenta::kCapsLockKey:
            return "Cap Lock";
        case CPackageProjectMagenta::kNumLockKey:
            return "Number Lock";
        case CPackageProjectMagenta::kScrollLockKey:
            return "Scroll Lock";
        default:
            return "unknown";
    }
}

}  // namespace

CPackageProjectMagenta::CPackageProjectMagenta(int32_t usage, int32_t device_id)
    : CPackageWorker(usage, device_id) {
    for (const int32_t key :
         {kScrollLockKey, kCapsLockKey, kNumLockKey, kLcdDone, kBacklightDone}) {
        // All five start unknown, so the first poll reports every enabled lock key and sends both
        // one-time requests.
        lock_states_[key] = kUnknown;
    }
    // Only usage 1 gets a default here; any other usage has an empty class until a variant or an
    // override sets one, and an empty class matches no window.
    window_titles_[1] = "Project Magenta CDU";
    window_classes_[1] = "ThunderRT6FormDC";
    display_.SetReporter(
        [this](const std::string& line) { WriteLog(1, kDisplaySource, "%s\n", line.c_str()); });
}

CPackageProjectMagenta::~CPackageProjectMagenta() {
    StopMonitor();
}

void CPackageProjectMagenta::StartMonitor() {
    WriteLog(0, kConstructorSource, "LED montior starting\n");
    EnableThread(1, 0);
    WriteLog(0, kConstructorSource, "LED montior started\n");
}

void CPackageProjectMagenta::StopMonitor() {
    EnableThread(0, 0);
}

void CPackageProjectMagenta::FillKeyTable() {}

std::string CPackageProjectMagenta::WindowTitle(int32_t usage) const {
    const auto it = window_titles_.find(usage);
    return it == window_titles_.end() ? std::string() : it->second;
}

std::string CPackageProjectMagenta::WindowClass(int32_t usage) const {
    const auto it = window_classes_.find(usage);
    return it == window_classes_.end() ? std::string() : it->second;
}

void CPackageProjectMagenta::UseWindowOverrides(const std::string& settings_file,
                                                const std::string& section) {
    // For usage 2 the keys read are Class2 and Title2; an empty value keeps the built-in one.
    const std::string number = std::to_string(usage());
    const std::string window_class =
        velt::platform::ReadProfileString(settings_file, section, "Class" + number, "", 260);
    const std::string title =
        velt::platform::ReadProfileString(settings_file, section, "Title" + number, "", 260);
    if (!window_class.empty()) window_classes_[usage()] = window_class;
    if (!title.empty()) window_titles_[usage()] = title;
}

void CPackageProjectMagenta::ProcessInput(int32_t device_id, int32_t switch_number,
                                          int32_t direction) {
    // Only direction 1 types; any other direction is ignored.
    if (direction != 1) return;
    CSendText engine(display_, sleep_);
    const auto it = key_table_.find(switch_number);
    // A switch with no row, or with an empty row, gives an empty script, which types nothing; in
    // window mode the window search still runs.
    const std::string script = it == key_table_.end() ? std::string() : it->second;
    if (no_window_ == 0) {
        CheckGetCDUWindow(device_id);
        if (cdu_window_ != velt::platform::x11::kNoWindow && !script.empty()) {
            const uint8_t sent = engine.SendText(cdu_window_, kMessageKind, script, 0, 0);
            WriteLog(0, kInputSource, "sendText returned %s\n", sent == 1 ? "TRUE" : "FALSE");
        }
    } else if (!script.empty()) {
        // With no window and kind 0, keys go to whichever window has focus, and the engine's
        // result is not looked at.
        engine.SendText(velt::platform::x11::kNoWindow, kKeyboardKind, script, 0, 0);
    }
}

void CPackageProjectMagenta::CheckGetCDUWindow(int32_t device_id) {
    // A cached window that has since closed is dropped, so the search runs again.
    if (cdu_window_ != velt::platform::x11::kNoWindow && !display_.IsWindow(cdu_window_)) {
        cdu_window_ = velt::platform::x11::kNoWindow;
    }
    if (cdu_window_ != velt::platform::x11::kNoWindow) return;
    WriteLog(0, kSearchSource, "Device %d is looking for the CDU window\n", device_id);
    WriteLog(0, kSearchSource, "Device %d data: \"%s\" [%s]\n", device_id,
             WindowTitle(usage()).c_str(), WindowClass(usage()).c_str());
    for (const auto& window : display_.TopLevelWindows()) {
        if (EnumWindowsForCDUProc(window, this) == 0) break;
    }
    if (cdu_window_ != velt::platform::x11::kNoWindow) {
        WriteLog(0, kSearchSource, "Device %d found the CDU window (0x%.08lX)\n", device_id,
                 cdu_window_);
    } else {
        WriteLog(1, kSearchSource, "Device %d did not find any CDU windows\n", device_id);
    }
}

int CPackageProjectMagenta::EnumWindowsForCDUProc(const velt::platform::x11::TopLevelWindow& window,
                                                  CPackageProjectMagenta* worker) {
    const std::string wanted_class = worker->WindowClass(worker->usage());
    // Under Wine the first part of WM_CLASS is the program's file name and
    // the second "Wine": either part may carry the class.
    const bool class_matches =
        !wanted_class.empty() && (EqualNoCase(Cut(window.class_name), wanted_class) ||
                                  EqualNoCase(Cut(window.instance_name), wanted_class));
    if (!class_matches) return 1;
    const std::string text = Cut(window.title);
    worker->WriteLog(0, kEnumSource, "Device %d found a matching class, checking title [%s]\n",
                     worker->device_id(), text.c_str());
    const std::string title = worker->WindowTitle(worker->usage());
    // The title test is a case-blind prefix: wanted "ab" accepts window text "AB 2" but not "a",
    // and an empty wanted title accepts any text of the class.
    if (text.size() < title.size() || strncasecmp(text.data(), title.data(), title.size()) != 0) {
        return 1;
    }
    worker->cdu_window_ = window.id;
    return 0;
}

void CPackageProjectMagenta::Poll(int32_t /*argument*/) {
    // led_skip_ entries 0, 2 and 3 gate Caps, Num and Scroll Lock, which drive LEDs 1, 3 and 4.
    if (led_skip_[0] == 0) PollLockKey(1, kCapsLockKey);
    if (led_skip_[2] == 0) PollLockKey(3, kNumLockKey);
    if (led_skip_[3] == 0) PollLockKey(4, kScrollLockKey);
    RequestOnce(kLcdDone, kBacklightLed);
    RequestOnce(kBacklightDone, kDisplayLed);
}

void CPackageProjectMagenta::PollLockKey(int led, int32_t virtual_key) {
    const int32_t state = ProcessOutput(virtual_key);
    // A failed LED request is not retried; the state is already recorded, so only the next change
    // sends again.
    if (state != kUnknown) SendLEDRequest(led, state);
}

void CPackageProjectMagenta::RequestOnce(int32_t done_key, int32_t led) {
    // The flag is set whatever SendLEDRequest returned, so each one-time request goes out at most
    // once per worker.
    if (lock_states_[done_key] == 1) return;
    SendLEDRequest(led, 1);
    lock_states_[done_key] = 1;
}

int32_t CPackageProjectMagenta::ProcessOutput(int32_t virtual_key) {
    int32_t state = 0;
    if (virtual_key == kCapsLockKey) state = display_.LockKeyOn(LockKey::kCapsLock) ? 1 : 0;
    if (virtual_key == kNumLockKey) state = display_.LockKeyOn(LockKey::kNumLock) ? 1 : 0;
    if (virtual_key == kScrollLockKey) state = display_.LockKeyOn(LockKey::kScrollLock) ? 1 : 0;
    // A state equal to the last one seen means no change: for example, Caps Lock stored as 1 and
    // still on returns -1 and sends nothing.
    if (lock_states_[virtual_key] == state) return kUnknown;
    WriteLog(0, kOutputSource, "Virtual key %d is in state %d\n", virtual_key, state);
    WriteLog(0, kOutputSource, "Device %d just set %s %s\n", device_id(), Label(virtual_key),
             state == 1 ? "ON" : "OFF");
    lock_states_[virtual_key] = state;
    return state;
}
