// The full demo under a private Xvfb, driven with the mouse as a person
// would: velt-vboard --gui with a "3302" and a "331A" board, velt-cdu with
// its windows and PanelTester taking both boards. A click on a virtual
// panel's key lights that key in its own test window, and a tick of "LED 3"
// in a test window lights LED 3 on that board and the virtual panel's lamp.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <string>

#include "cdupanel/panel_painter.h"
#include "test_support/panel_demo.h"

namespace velt::e2e {
namespace {

using namespace std::chrono_literals;
using velt::test::DemoBoard;
using velt::test::PanelDemo;
using velt::test::PollUntil;
using velt::test::ShareOfColour;
using velt::test::VboardState;

// An indicator's face inside its 3-D frame; the blue number in its middle
// covers less than half of it.
constexpr double kFace = 0.4;

bool PortPinLow(const VboardState& state, int port, int bit) {
    return state.ports.size() > static_cast<std::size_t>(port) &&
           (state.ports[static_cast<std::size_t>(port)] & (1 << bit)) == 0;
}

// Matrix LED n sits in row (n - 1) mod 8, column (n - 1) div 8.
bool MatrixLedLit(const VboardState& state, int led) {
    const int row = (led - 1) % 8;
    const int column = (led - 1) / 8;
    return state.matrix_on && state.matrix_rows.size() == 8 &&
           (state.matrix_rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column / 8)] &
            (1 << (column % 8))) != 0;
}

// LED 3 as each board type wires it: port 1 pin 2 (low = lit) on a "3302",
// LED matrix LED 4 on a "331A" (its LED 4 is matrix LED 3).
bool Led3Lit(const DemoBoard& board, const VboardState& state) {
    return board.type == "3302" ? PortPinLow(state, 1, 2) : MatrixLedLit(state, 4);
}

// Any other of LEDs 1 to 5 lit: a request that reached the wrong LED.
bool OtherLedLit(const DemoBoard& board, const VboardState& state) {
    if (board.type == "3302") {
        return PortPinLow(state, 1, 0) || PortPinLow(state, 1, 1) || PortPinLow(state, 1, 3) ||
               PortPinLow(state, 1, 4);
    }
    return MatrixLedLit(state, 1) || MatrixLedLit(state, 2) || MatrixLedLit(state, 3) ||
           MatrixLedLit(state, 5);
}

class PanelTesterE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under the sanitizers, for the programs too: libdbus's own lasting
        // buffer inside Qt is no leak of ours, and Qt's threads are not
        // built for ThreadSanitizer.
        setenv("LSAN_OPTIONS", "suppressions=" VELT_QT_LSAN_SUPPRESSIONS, 0);
        setenv("TSAN_OPTIONS", "suppressions=" VELT_QT_TSAN_SUPPRESSIONS, 0);
        const std::string problem = demo_.Start();
        ASSERT_TRUE(problem.empty()) << problem;
    }

    double KeyShare(const DemoBoard& board, int switch_number, const QColor& colour) {
        const QRect face = demo_.TesterKey(board, switch_number).adjusted(3, 3, -3, -3);
        return ShareOfColour(demo_.Driver().Grab(demo_.TesterWindow(board), face), colour.rgb());
    }

    bool KeyTurns(const DemoBoard& board, int switch_number, const QColor& colour) {
        return PollUntil([&] { return KeyShare(board, switch_number, colour) > kFace; }, 3s);
    }

    QImage Counter(const DemoBoard& board) {
        return demo_.Driver().Grab(demo_.TesterWindow(board),
                                   demo_.TesterControl(board, velt::test::kTesterCounter));
    }

    double LampBrightness(const DemoBoard& board, int led) {
        return velt::test::Brightness(
            demo_.Driver().Grab(demo_.PanelWindow(board), demo_.PanelLamp(board, led)));
    }

    VboardState State(const DemoBoard& board) {
        return demo_.BoardState(board).value_or(VboardState{});
    }

    void SaveScreenshot(velt::test::XWindow window, const std::string& name) {
        EXPECT_TRUE(demo_.Driver().SavePng(window, std::string(VELT_SCREENSHOT_DIR "/") + name))
            << name;
    }

    PanelDemo demo_;
};

TEST_F(PanelTesterE2eTest, PanelClicksLightTestWindowKeysAndLed3TicksLightTheBoards) {
    const auto& boards = velt::test::DemoBoards();
    // Keys placed alike in both layouts: "A" on the "3302", "1" on the "331A".
    const int keys[] = {13, 32};

    for (std::size_t i = 0; i < boards.size(); ++i) {
        const DemoBoard& board = boards[i];
        SCOPED_TRACE(board.PanelTitle() + ", key " + std::to_string(keys[i]));
        ASSERT_TRUE(KeyTurns(board, keys[i], cdupanel::kIdleKey)) << "not red before the click";
        const QImage counter = Counter(board);
        // Held as a person holds a key, longer than the board's scan.
        const QPoint key = demo_.PanelKeyCentre(board, keys[i]);
        ASSERT_TRUE(demo_.Driver().Press(demo_.PanelWindow(board), key));
        EXPECT_TRUE(KeyTurns(board, keys[i], cdupanel::kPressedKey)) << demo_.Output();
        ASSERT_TRUE(demo_.Driver().Release(demo_.PanelWindow(board), key));
        EXPECT_TRUE(PollUntil([&] { return Counter(board) != counter; }, 2s))
            << "the counter did not change";
    }
    // Each press reached its own board's window only.
    EXPECT_GT(KeyShare(boards[0], keys[1], cdupanel::kIdleKey), kFace);
    EXPECT_GT(KeyShare(boards[1], keys[0], cdupanel::kIdleKey), kFace);

    for (const DemoBoard& board : boards) {
        SCOPED_TRACE(board.TesterTitle());
        // A tick in another board's window must not have lit this one.
        const auto before = demo_.BoardState(board);
        ASSERT_TRUE(before.has_value()) << "no state of " << board.serial;
        ASSERT_FALSE(Led3Lit(board, *before)) << "lit before its own tick";
        const double dark = LampBrightness(board, 3);
        const QRect box = demo_.TesterControl(board, velt::test::TesterLedBox(3));
        ASSERT_TRUE(demo_.Driver().Click(demo_.TesterWindow(board), box.center()));
        VboardState state;
        EXPECT_TRUE(PollUntil([&] { return Led3Lit(board, state = State(board)); }, 3s))
            << "LED 3 is not lit on the board";
        EXPECT_FALSE(OtherLedLit(board, state));
        EXPECT_TRUE(PollUntil([&] { return LampBrightness(board, 3) > dark + 20; }, 3s))
            << "lamp 3 of the virtual panel did not light (" << dark << " before)";
        EXPECT_LT(LampBrightness(board, 2), dark + 20) << "lamp 2 lit";
    }

    SaveScreenshot(demo_.TesterWindow(boards[0]), "panel-tester-window.png");
    SaveScreenshot(demo_.PanelWindow(boards[0]), "virtual-panel.png");

    // Both end cleanly with their windows open.
    const auto codes = demo_.Stop();
    EXPECT_EQ(codes.controller, 0) << demo_.Output();
    EXPECT_EQ(codes.vboard, 0);
}

}  // namespace
}  // namespace velt::e2e
