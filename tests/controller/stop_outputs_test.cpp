// Closing the boards switches their outputs off, and they stay off: a module
// whose own thread keeps sending output requests while it is stopped gets
// refusals, and nothing reaches the boards until they are opened again.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "dialog_on_boards.h"

namespace velt::test {
namespace {

platform::LParam LedRequest(int32_t led, int32_t state) {
    return static_cast<platform::LParam>((static_cast<uint32_t>(state) << 16) |
                                         (static_cast<uint32_t>(led) & 0xFFFF));
}

// What a board still shows lit; empty when every output is off.
std::string LitOutputs(const VboardState& state) {
    std::string lit;
    for (std::size_t port = 0; port < state.ports.size(); ++port) {
        if (state.ports[port] != 0xFF) {
            lit += " port" + std::to_string(port) + "=" + std::to_string(state.ports[port]);
        }
    }
    if (state.matrix_on && !LitMatrixLeds(state).empty()) {
        lit += " matrix LEDs";
    }
    if (!state.chip_channels.empty() && state.chip_channels[0] != 0) {
        lit += " backlight=" + std::to_string(state.chip_channels[0]);
    }
    return lit;
}

class StopOutputsTest : public DialogOnBoardsTest {
protected:
    void SetUp() override {
        DialogOnBoardsTest::SetUp();
        StartBothBoardsAssigned();
    }
    void TearDown() override {
        unsetenv("VELT_TEST_MODULE_LED_WORKER");
        DialogOnBoardsTest::TearDown();
    }

    std::string LitOnBoards() {
        std::string lit;
        for (const char* serial : {k3302, k331A}) {
            // The last writes may still be on their way through the board's
            // pipe: wait for all-off, and tell what stays lit.
            const std::string board = LitOutputs(
                StateOnce(serial, [](const VboardState& s) { return LitOutputs(s).empty(); }));
            if (!board.empty()) {
                lit += std::string(" ") + serial + ":" + board;
            }
        }
        return lit;
    }
};

TEST_F(StopOutputsTest, RequestsAfterTheOutputsWentOffAnswer6AndWriteNothingUntilTheBoardsReopen) {
    dialog_.OpenBoards();
    ASSERT_EQ(dialog_.BoardKeys(), (std::vector<std::string>{k3302, k331A}));
    ASSERT_EQ(dialog_.OnSetBacklightMode(kId331A, 1), 0);
    dialog_.CloseBoards();

    struct Request {
        const char* what;
        std::function<int32_t()> send;
    };
    const Request requests[] = {
        {"LED on a 3302", [&] { return dialog_.OnSetLED(kId3302, LedRequest(1, 1)); }},
        {"LED 254 on a 331A", [&] { return dialog_.OnSetLED(kId331A, LedRequest(254, 1)); }},
        {"LED on all devices", [&] { return dialog_.OnSetLED(255, LedRequest(2, 1)); }},
        {"backlight on", [&] { return dialog_.OnSetLED(kId331A, LedRequest(253, 1)); }},
        {"backlight mode", [&] { return dialog_.OnSetBacklightMode(kId331A, 0); }},
        {"backlight level", [&] { return dialog_.OnSetBacklightLevel(kId331A, 80); }},
        {"test report", [&] { return dialog_.OnReportTest(kId331A, 0); }},
    };
    for (const Request& request : requests) {
        SCOPED_TRACE(request.what);
        EXPECT_EQ(request.send(), 6);
    }
    EXPECT_EQ(LitOnBoards(), "");
    EXPECT_FALSE(dialog_.HasBacklightChip(k331A));
    EXPECT_FALSE(
        std::filesystem::exists(log::CompanyFolder("pinFUSION Board Tester") + "/VELT-CDU.INI"));

    dialog_.OpenBoards();
    EXPECT_EQ(dialog_.OnSetLED(kId3302, LedRequest(1, 1)), 0);
    EXPECT_EQ(
        StateOnce(k3302, [](const VboardState& s) { return s.ports.at(1) == 0xFE; }).ports.at(1),
        0xFE);
}

// The stop as the headless front end runs it, on the window thread, while
// the module's own thread keeps switching LEDs on all devices.
TEST_F(StopOutputsTest, EveryStopLeavesEveryOutputOffWhileAModuleThreadKeepsSwitchingLeds) {
    setenv("VELT_TEST_MODULE_LED_WORKER", "1", 1);
    constexpr int kStops = 20;
    std::vector<std::string> lit_after_stop;
    bool worker_reached_the_boards = true;
    loop_.Post([&] {
        for (int stop = 0; stop < kStops && worker_reached_the_boards; ++stop) {
            dialog_.OpenBoards();
            // The worker's requests are handled only while this thread runs
            // sent messages.
            worker_reached_the_boards = false;
            for (int poll = 0; poll < 2000 && !worker_reached_the_boards; ++poll) {
                loop_.SleepPumpingSent(1);
                const auto state = ParseVboardState(Board(std::string("state ") + k3302));
                worker_reached_the_boards = state && state->ports.at(1) != 0xFF;
            }
            dialog_.OnDestroy();
            const std::string lit = LitOnBoards();
            if (!lit.empty()) {
                lit_after_stop.push_back("stop " + std::to_string(stop) + ":" + lit);
            }
        }
        loop_.Quit(0);
    });
    ASSERT_EQ(loop_.Run(), 0);
    ASSERT_TRUE(worker_reached_the_boards);
    EXPECT_TRUE(lit_after_stop.empty()) << ::testing::PrintToString(lit_after_stop);
}

}  // namespace
}  // namespace velt::test
