// LED requests as the window thread handles them, on a "3302" and a "331A"
// board of velt-vboard: where each LED number goes, what is recorded, and the
// results of refused and failed writes.
#include <set>
#include <string>
#include <vector>

#include "dialog_on_boards.h"

namespace velt::test {
namespace {

// Packs a request as OnSetLED reads it: state in the upper 16 bits, LED number in the lower 16. So
// LED 254 with state 1 gives 0x100FE, and a negative LED number keeps only its low 16 bits.
platform::LParam LedRequest(int32_t led, int32_t state) {
    return static_cast<platform::LParam>((static_cast<uint32_t>(state) << 16) |
                                         (static_cast<uint32_t>(led) & 0xFFFF));
}

// Each test starts with both boards assigned and opened, the 3302 first and the 331A second, as
// the ASSERT in SetUp demands.
class OutputRequestsTest : public DialogOnBoardsTest {
protected:
    void SetUp() override {
        DialogOnBoardsTest::SetUp();
        StartBothBoardsAssigned();
        dialog_.OpenBoards();
        ASSERT_EQ(dialog_.BoardKeys(), (std::vector<std::string>{k3302, k331A}));
    }

    int32_t SetLed(int32_t device, int32_t led, int32_t state) {
        return dialog_.OnSetLED(static_cast<platform::WParam>(device), LedRequest(led, state));
    }
};

TEST_F(OutputRequestsTest, LegacyBoardLedsDrivePort1AndUnknownNumbersAnswerMinus4) {
    struct Step {
        int32_t led;
        int32_t state;
        int32_t result;
        int port1;  // after the step; pins are driven low to light
    };
    // Port 1 starts at 0xFF. LEDs 1 to 5 clear bits 0 to 4, LED 253 clears bit 6 and LED 254
    // clears bit 7, so port 1 is 0xE0 after LED 5, 0xA0 after 253 and 0x20 after 254. LEDs 6 to 10
    // answer 0 but move no pin, a repeat of the recorded state answers 1074, and LEDs 0, 11, 252
    // and 255 answer -4 with port 1 untouched.
    const Step steps[] = {
        {1, 1, 0, 0xFE},   {1, 1, 1074, 0xFE}, {2, 1, 0, 0xFC},
        {3, 1, 0, 0xF8},   {4, 1, 0, 0xF0},    {5, 1, 0, 0xE0},
        {6, 1, 0, 0xE0},   {10, 1, 0, 0xE0},   {10, 1, 1074, 0xE0},  // recorded only
        {253, 1, 0, 0xA0}, {254, 1, 0, 0x20},  {11, 1, -4, 0x20},
        {0, 1, -4, 0x20},  {252, 1, -4, 0x20}, {255, 1, -4, 0x20},
        {1, 0, 0, 0x21},   {254, 2, 0, 0xA1},  {254, 2, 1074, 0xA1},  // any state but 1 is off
        {254, 1, 0, 0x21},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("LED " + std::to_string(step.led) + " state " + std::to_string(step.state));
        EXPECT_EQ(SetLed(kId3302, step.led, step.state), step.result);
        // The predicate names the state to wait for as the write comes through the board; if it
        // never arrives, the EXPECT below shows the state as read.
        const auto state =
            StateOnce(k3302, [&](const VboardState& s) { return s.ports.at(1) == step.port1; });
        EXPECT_EQ(state.ports.at(1), step.port1);
    }
    // Nothing of it reached the other board.
    const auto other = StateOnce(k331A, [](const VboardState&) { return true; });
    EXPECT_EQ(other.ports.at(1), 0xFF);
    EXPECT_TRUE(LitMatrixLeds(other).empty());
}

TEST_F(OutputRequestsTest, MatrixBoardLedsLightTheirMatrixLedsAndPort0Bit5) {
    struct Step {
        int32_t led;
        int32_t state;
        int32_t result;
        std::set<int> lit;
        int port0;
    };
    // On the 331A, LED 3 lights matrix LED 4 and LED 4 lights matrix LED 3, while LEDs 6 to 10
    // light matrix LEDs 9 to 13. LED 254 clears bit 5 of port 0 (0xFF to 0xDF) and lights no
    // matrix LED. Numbers out of range answer -2 here, not -4, and switching LED 3 off drops
    // matrix LED 4.
    const Step steps[] = {
        {1, 1, 0, {1}, 0xFF},
        {2, 1, 0, {1, 2}, 0xFF},
        {3, 1, 0, {1, 2, 4}, 0xFF},  // 3 and 4 cross over
        {4, 1, 0, {1, 2, 3, 4}, 0xFF},
        {5, 1, 0, {1, 2, 3, 4, 5}, 0xFF},
        {6, 1, 0, {1, 2, 3, 4, 5, 9}, 0xFF},
        {10, 1, 0, {1, 2, 3, 4, 5, 9, 13}, 0xFF},
        {10, 1, 1074, {1, 2, 3, 4, 5, 9, 13}, 0xFF},
        {7, 1, 0, {1, 2, 3, 4, 5, 9, 10, 13}, 0xFF},
        {8, 1, 0, {1, 2, 3, 4, 5, 9, 10, 11, 13}, 0xFF},
        {9, 1, 0, {1, 2, 3, 4, 5, 9, 10, 11, 12, 13}, 0xFF},
        {254, 1, 0, {1, 2, 3, 4, 5, 9, 10, 11, 12, 13}, 0xDF},
        {11, 1, -2, {1, 2, 3, 4, 5, 9, 10, 11, 12, 13}, 0xDF},
        {0, 1, -2, {1, 2, 3, 4, 5, 9, 10, 11, 12, 13}, 0xDF},
        {3, 0, 0, {1, 2, 3, 5, 9, 10, 11, 12, 13}, 0xDF},
        {254, 0, 0, {1, 2, 3, 5, 9, 10, 11, 12, 13}, 0xFF},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("LED " + std::to_string(step.led) + " state " + std::to_string(step.state));
        EXPECT_EQ(SetLed(kId331A, step.led, step.state), step.result);
        const auto state = StateOnce(k331A, [&](const VboardState& s) {
            return LitMatrixLeds(s) == step.lit && s.ports.at(0) == step.port0;
        });
        EXPECT_EQ(LitMatrixLeds(state), step.lit);
        EXPECT_EQ(state.ports.at(0), step.port0);
    }
}

TEST_F(OutputRequestsTest, Led253SwitchesTheBacklightChipWithoutRecordingAState) {
    // The chip's presence is read through the dialog, not the board. Every on or off answers 0,
    // even a repeat, because LED 253 leaves no recorded state to compare against.
    EXPECT_FALSE(dialog_.HasBacklightChip(k331A));
    EXPECT_EQ(SetLed(kId331A, 253, 1), 0);
    EXPECT_TRUE(dialog_.HasBacklightChip(k331A));
    EXPECT_EQ(SetLed(kId331A, 253, 1), 0);  // already on, but never 1074
    EXPECT_TRUE(dialog_.HasBacklightChip(k331A));
    EXPECT_EQ(SetLed(kId331A, 253, 0), 0);
    EXPECT_FALSE(dialog_.HasBacklightChip(k331A));
    EXPECT_EQ(SetLed(kId331A, 253, 0), 0);
    EXPECT_FALSE(dialog_.HasBacklightChip(k331A));
}

TEST_F(OutputRequestsTest, AllDevicesReachEveryBoardAndAnswer0) {
    EXPECT_EQ(SetLed(kId3302, 2, 1), 0);
    EXPECT_EQ(SetLed(255, 2, 1), 0);  // 1074 on the first board is not passed on
    // Device 255 reaches both boards. On the 3302, LED 2 stays the only lit pin (bit 1 clear,
    // 0xFD); on the 331A it lights matrix LED 2 alone.
    EXPECT_EQ(
        StateOnce(k3302, [](const VboardState& s) { return s.ports.at(1) == 0xFD; }).ports.at(1),
        0xFD);
    EXPECT_EQ(LitMatrixLeds(
                  StateOnce(k331A, [](const VboardState& s) { return !LitMatrixLeds(s).empty(); })),
              std::set<int>{2});
}

TEST_F(OutputRequestsTest, AFailedBoardWriteAnswersMinus3AndRecordsNothing) {
    ASSERT_EQ(Board(std::string("unplug ") + k3302), "ok");
    ASSERT_EQ(Board(std::string("unplug ") + k331A), "ok");
    struct Case {
        int32_t device;
        int32_t led;
        int32_t result;
    };
    // With both boards unplugged, each write that reaches a board answers -3 and records nothing,
    // so the repeat answers -3 again rather than 1074. LED 7 on the 3302 drives no pin and answers
    // 0, and LED 12 on the 331A is refused as out of range with -2.
    const Case cases[] = {
        {kId3302, 1, -3},   {kId3302, 1, -3},  // not recorded: no 1074
        {kId3302, 254, -3}, {kId3302, 7, 0},   // no output to fail
        {kId331A, 1, -3},   {kId331A, 1, -3}, {kId331A, 254, -3}, {kId331A, 12, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("device " + std::to_string(c.device) + " LED " + std::to_string(c.led));
        EXPECT_EQ(SetLed(c.device, c.led, 1), c.result);
    }
}

TEST_F(OutputRequestsTest, RequestsForDevicesWithoutAssignmentOrBoardAnswer6) {
    for (const int32_t device : {0, -1, 0x999, kId3302 | 0x10000000}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(SetLed(device, 1, 1), 6);
    }
    // Open and locked by us, but not assigned at the last load.
    Set("Assignments", k3302, "-1");
    // The assignment is read again only when the module loads, so the change counts from here: the
    // 3302 now answers 6 while the 331A still answers 0.
    dialog_.LoadExternalModule();
    EXPECT_EQ(SetLed(kId3302, 1, 1), 6);
    EXPECT_EQ(SetLed(kId331A, 1, 1), 0);
}

}  // namespace
}  // namespace velt::test
