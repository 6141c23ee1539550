// The script engine observed by the recording client under a private Xvfb.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyfeed/send_text.h"
#include "x11_test_rig.h"

namespace {

using velt::platform::x11::kNoWindow;
using velt::platform::x11::WindowId;
using velt::platform::x11::X11Display;
using velt::test::Describe;
using velt::test::KeyRecorder;
using Lines = std::vector<std::string>;
using Sleeps = std::vector<int>;

// Feeds scripts to CSendText against a private X server and checks, through a KeyRecorder, which
// key events arrive and which waits the engine asks for. The engine takes a display and a wait
// function; Engine() passes one that only appends to sleeps_, so no test really sleeps and each
// wait's length can be compared. SendText takes a target window, a kind, the script and two flags.
// It returns 1 when it ran, and 0 for kind 7 or for a window that is gone. The flag tests show
// that the fourth argument brings the target to the front and the fifth keeps it there.
class SendTextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Started()); }

    // An engine whose waits are only recorded.
    CSendText Engine() {
        return CSendText(display_, [this](int ms) { sleeps_.push_back(ms); });
    }

    velt::test::PrivateXServer server_;
    X11Display display_;
    Sleeps sleeps_;
};

// Kind 0 types into the focused window with the synthesised mark and waits 10 then 50 ms per key.
// Kinds 2 and 3 send to the window with no waits. Kind 4 does both for modifiers: it asks for 1
// and 5 ms in CTRL-F10, and only 1 ms when the script leaves CTRL down.
TEST_F(SendTextTest, ScriptsBecomeKeyEventsInOrderWithTheirWaits) {
    struct Case {
        const char* script;
        int32_t kind;
        Lines events;
        Sleeps sleeps;
    };
    // A pause tag's count is whole seconds, read after leading blanks up to the first non-digit,
    // so " 12abc" waits 12000 ms. Tag names match in any case, and a closing tag of an ordinary
    // key such as </ESC> taps that key again.
    const Case cases[] = {
        {"<CTRL><F10></CTRL>",
         4,
         {"press Control_L synthesised", "press Control_L", "press F10 state=0x4",
          "release F10 state=0x4", "release Control_L state=0x4 synthesised",
          "release Control_L state=0x4"},
         {1, 5}},
        {"abc",
         0,
         {"press a synthesised", "release a synthesised", "press b synthesised",
          "release b synthesised", "press c synthesised", "release c synthesised"},
         {10, 50, 10, 50, 10, 50}},
        {"<ctrl>x</Ctrl>",
         2,
         {"press Control_L", "press x state=0x4", "release x state=0x4",
          "release Control_L state=0x4"},
         {}},
        {"<ESC></ESC>",
         2,
         {"press Escape", "release Escape", "press Escape", "release Escape"},
         {}},
        // Keyboard kinds tap the letter's key without Shift; sent events carry
        // the character, so 'A' comes with Shift.
        {"A", 0, {"press a synthesised", "release a synthesised"}, {10, 50}},
        {"A", 2, {"press a state=0x1", "release a state=0x1"}, {}},
        {"<PGUP><Down>", 3, {"press Prior", "release Prior", "press Down", "release Down"}, {}},
        {"<F13>", 2, {"press F13", "release F13"}, {}},
        {"<DELAY>2</DELAY>x", 2, {"press x", "release x"}, {2000}},
        {"<delay>1</DELAY>", 2, {}, {1000}},
        {"<DELAY> 12abc</DELAY>", 2, {}, {12000}},
        // The count is bounded: 0 to 60 seconds.
        {"<DELAY>99999999999</DELAY>x", 2, {"press x", "release x"}, {60000}},
        {"<DELAY>-5</DELAY>x", 2, {"press x", "release x"}, {0}},
        // Without its closing tag a pause waits nothing; the next character is typed.
        {"<DELAY>x", 2, {"press x", "release x"}, {}},
        // An unknown tag types nothing.
        {"<NOSUCHKEY>x", 2, {"press x", "release x"}, {}},
        {"<NOSUCHKEY>", 0, {}, {}},
        // A '<' that opens no tag is typed like any character.
        {"x<", 2, {"press x", "release x", "press less", "release less"}, {}},
        // A modifier the script leaves down is released when it ends, so the
        // user's keyboard is not left with CTRL held.
        {"<CTRL>x",
         4,
         {"press Control_L synthesised", "press Control_L", "press x state=0x4",
          "release x state=0x4", "release Control_L state=0x4 synthesised"},
         {1}},
        {"<LWIN></LWIN>",
         0,
         {"press Super_L synthesised", "release Super_L state=0x40 synthesised"},
         {10, 50}},
        {"abc", 7, {}, {}},
    };
    KeyRecorder recorder;  // has the focus
    ASSERT_TRUE(recorder.Ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " kind " + std::to_string(c.kind));
        sleeps_.clear();
        // Kind 0 is given no window and uses the focused one, which is the recorder here.
        const WindowId target = c.kind == 0 ? kNoWindow : recorder.window();
        // Every kind returns 1 here, even for a script that types nothing; only kind 7 returns 0.
        EXPECT_EQ(Engine().SendText(target, c.kind, c.script, 0, 0), c.kind == 7 ? 0 : 1);
        display_.RoundTrip();  // posted events have reached the server
        EXPECT_EQ(Describe(recorder.Take()), c.events);
        EXPECT_EQ(sleeps_, c.sleeps);
    }
}

// With nothing to type, bringing the target to the front asks for two 500 ms waits. During the
// first the target has the focus; during the second the previous window has it back.
TEST_F(SendTextTest, BringToFrontShowsTheTargetAndGivesTheFocusBack) {
    KeyRecorder target({"--no-focus"});
    KeyRecorder focused;
    ASSERT_TRUE(target.Ready() && focused.Ready());
    std::vector<WindowId> focus_at_waits;
    CSendText engine(display_, [&](int ms) {
        sleeps_.push_back(ms);
        focus_at_waits.push_back(display_.FocusedWindow());
    });
    EXPECT_EQ(engine.SendText(target.window(), 0, "", 1, 0), 1);
    EXPECT_EQ(sleeps_, (Sleeps{500, 500}));
    EXPECT_EQ(focus_at_waits, (std::vector<WindowId>{target.window(), focused.window()}));
    EXPECT_EQ(display_.FocusedWindow(), focused.window());

    // Keep focus: the keys go to the target and it stays in front.
    sleeps_.clear();
    EXPECT_EQ(Engine().SendText(target.window(), 1, "q", 1, 1), 1);
    // Keeping the focus drops the second 500 ms wait; the 10 and 50 ms are the per-key waits for
    // 'q' under kind 1.
    EXPECT_EQ(sleeps_, (Sleeps{500, 10, 50}));
    EXPECT_EQ(Describe(target.Take()), (Lines{"press q synthesised", "release q synthesised"}));
    EXPECT_TRUE(focused.Take().empty());
    EXPECT_EQ(display_.FocusedWindow(), target.window());
}

// A window that no longer exists makes every kind return 0 before any wait or key event, including
// the front-bringing waits the fourth argument would ask for.
TEST_F(SendTextTest, AWindowThatIsGoneGetsNothing) {
    KeyRecorder witness;  // has the focus: synthesised keys would land here
    KeyRecorder gone({"--no-focus"});
    ASSERT_TRUE(witness.Ready() && gone.Ready());
    const WindowId window = gone.window();
    gone.Quit();
    for (const int32_t kind : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(Engine().SendText(window, kind, "<CTRL>ab</CTRL>", 1, 0), 0);
    }
    EXPECT_TRUE(witness.Take().empty());
    EXPECT_TRUE(sleeps_.empty());
}

// Each kind gets a fresh focused target, which the wait function quits on its first call. After
// that the rest of the script is dropped and nothing reaches the witness, yet SendText still
// returns 1.
TEST_F(SendTextTest, AWindowThatClosesWhileTypingEndsTheTypingButNotTheCall) {
    KeyRecorder witness({"--no-focus"});
    for (const int32_t kind : {0, 2, 4}) {
        SCOPED_TRACE(kind);
        auto target = std::make_unique<KeyRecorder>();
        ASSERT_TRUE(target->Ready());
        const WindowId window = target->window();
        int waits = 0;
        // The window closes during the first pause.
        CSendText engine(display_, [&](int) {
            // waits++ == 0 holds only on the first call, so the window is quit exactly once per
            // engine.
            if (waits++ == 0) target->Quit();
        });
        EXPECT_EQ(engine.SendText(window, kind, "<DELAY>1</DELAY>abc<CTRL>d</CTRL>", 1, 1), 1);
        EXPECT_FALSE(display_.IsWindow(window));
        EXPECT_TRUE(witness.Take().empty());
    }
}

// Each script is at most 10,000 characters, and the counts are key events, two per tap.
TEST_F(SendTextTest, LongAndMalformedScriptsEndAndTypeWhatTheySay) {
    KeyRecorder recorder;
    ASSERT_TRUE(recorder.Ready());
    struct Case {
        const char* what;
        std::string script;
        std::size_t events;
    };
    // "<" plus 9998 x's plus ">" makes 10,000 characters read as one unknown tag. 10,000 bare '<'
    // each become a tap of less, giving 20,000 events. </CTRL> releases Control (one event) and
    // </F1> taps F1 (two events).
    const Case cases[] = {
        {"10,000 characters in one unknown tag", "<" + std::string(9998, 'x') + ">", 0},
        {"10,000 '<' without '>'", std::string(10000, '<'), 20000},
        {"10,000 pause tags without closing",
         [] {
             std::string s;
             while (s.size() < 10000) s += "<DELAY>";
             // The loop stops at 10,003 characters, 1,429 copies. Keeping 9,999 and adding '>'
             // ends the string on "<DE>", an unknown tag, after 1,428 unclosed pause tags.
             return s.substr(0, 10000 - 1) + ">";
         }(),
         0},
        {"a closing tag alone releases or taps", "</CTRL></F1>", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sleeps_.clear();
        EXPECT_EQ(Engine().SendText(recorder.window(), 3, c.script, 0, 0), 1);
        display_.RoundTrip();
        EXPECT_EQ(recorder.Take().size(), c.events);
        // No case waits: pause tags without a closing tag wait nothing, and kind 3 asks for no
        // per-key waits.
        EXPECT_TRUE(sleeps_.empty());
    }
}

}  // namespace
