#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/x11/x11_display.h"

// Types a keystroke script: ordinary characters stand for themselves, tags
// in angle brackets for named keys, held modifiers and pauses. Delivered as
// synthesised input to the focused window (kinds 0 and 1) or as key events
// sent to one window (kinds 2 to 4). One engine per delivery.
class CSendText {
public:
    struct KeywordEntry {
        std::string description;
        uint8_t toggles = 0;
        uint8_t virtual_key = 0;
        uint8_t code = 0;
        uint8_t extended = 0;
    };
    using WindowId = velt::platform::x11::WindowId;
    // Every wait of the engine goes through this (tests count instead).
    using Sleep = std::function<void(int milliseconds)>;

    explicit CSendText(velt::platform::x11::X11Display& display, Sleep sleep = RealSleep);
    virtual ~CSendText();
    CSendText(const CSendText&) = delete;
    CSendText& operator=(const CSendText&) = delete;

    // 1 = delivered, 0 = not (the target was no window at the start, or an
    // unknown kind).
    uint8_t SendText(WindowId target, int32_t kind, const std::string& script,
                     uint8_t bring_to_front, uint8_t keep_focus);

    const std::map<std::string, KeywordEntry>& keywords() const { return keywords_; }

    static void RealSleep(int milliseconds);
    // A pause tag waits at most this long: a longer one would hold up the
    // board's key reporting for as long.
    static constexpr int kMaxDelaySeconds = 60;
    static constexpr uint8_t kDelayCode = 0xFF;

private:
    enum class Action { kTap, kPress, kRelease };
    // What ProcessTag made of a '<'.
    enum class TagResult { kDone, kNotATag };

    uint8_t TypeByKeyboard(WindowId target, const std::string& script, uint8_t bring_to_front,
                           uint8_t keep_focus);
    uint8_t TypeByMessages(WindowId target, const std::string& script, int32_t kind);
    TagResult ProcessTag(const std::string& script, std::size_t& i, int32_t kind);
    void Delay(const std::string& script, std::size_t& i, const std::string& name);
    void SendKey(Action action, uint8_t value, int32_t kind, uint8_t virtual_key, uint8_t extended);
    void Synthesize(velt::platform::x11::Key key, bool down);
    void SendMessage(velt::platform::x11::Key key, bool down, int32_t kind);
    void BringToFront(WindowId window);
    uint8_t KeepTargetInFront();
    // Releases what the script pressed through synthesised input and left down.
    void ReleaseHeldKeys();
    void AddKeyword(const std::string& name, const std::string& description, uint8_t toggles,
                    uint8_t virtual_key, uint8_t code, uint8_t extended);

    uint8_t focus_mode_ = 0;
    WindowId target_ = velt::platform::x11::kNoWindow;
    std::map<std::string, KeywordEntry> keywords_;
    velt::platform::x11::X11Display& display_;
    const Sleep sleep_;
    // Modifiers the script holds, as the state of the key events it sends.
    unsigned held_ = velt::platform::x11::kNoModifier;
    // Virtual keys pressed through synthesised input and not yet released.
    std::set<uint8_t> synthesised_down_;
    // Where the script's last '>' lies; a '<' after it opens no tag.
    std::size_t last_close_ = 0;
};
