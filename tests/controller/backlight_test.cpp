// Key backlighting switched on (LED 253) on a "331A" board: in automatic
// mode it takes the board's brightness reading at once, in module mode it
// waits for the module's level.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_on_boards.h"

namespace velt::test {
namespace {

struct BacklightCase {
    const char* name;
    int32_t mode;
    int expected_channel0;
};

void PrintTo(const BacklightCase& c, std::ostream* out) {
    *out << c.name;
}

class BacklightOnTest : public DialogOnBoardsTest,
                        public ::testing::WithParamInterface<BacklightCase> {};

TEST_P(BacklightOnTest, TheNewChipStartsAtTheLevelTheModeGives) {
    Set("Assignments", k331A, "1");
    StartBoards({std::string("331A:") + k331A});
    ASSERT_EQ(Board(std::string("brightness ") + k331A + " 1600"), "ok");  // level 100
    dialog_.OpenBoards();
    const std::string reported = "ProcessBrightness " + std::to_string(kId331A) + " 100";
    ASSERT_TRUE(Eventually([&] {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), reported) != calls.end();
    }));
    if (GetParam().mode != 0) {
        ASSERT_EQ(dialog_.OnSetBacklightMode(kId331A, GetParam().mode), 0);
    }

    const auto led253_on = static_cast<platform::LParam>((1 << 16) | 253);
    ASSERT_EQ(dialog_.OnSetLED(kId331A, led253_on), 0);
    ASSERT_TRUE(dialog_.HasBacklightChip(k331A));
    // The knob does not move: only the switching on can have set the level.
    Board("state " + std::string(k331A));
    const auto state = ParseVboardState(Board("state " + std::string(k331A)));
    ASSERT_TRUE(state && !state->chip_channels.empty());
    EXPECT_EQ(state->chip_channels[0], GetParam().expected_channel0);
}

INSTANTIATE_TEST_SUITE_P(Modes, BacklightOnTest,
                         ::testing::Values(BacklightCase{"automatic", 0, 100},
                                           BacklightCase{"module_sets_the_level", 1, 0}),
                         [](const ::testing::TestParamInfo<BacklightCase>& info) {
                             return std::string(info.param.name);
                         });

using BrightnessThreadTest = DialogOnBoardsTest;

// A board entry owns its brightness thread: an entry that goes while the
// thread runs stops and joins it first, rather than ending the process.
TEST_F(BrightnessThreadTest, AnEntryThatGoesWithoutCloseBoardsStopsItsThreadFirst) {
    Set("Assignments", k331A, "1");
    StartBoards({std::string("331A:") + k331A});
    ASSERT_EQ(Board(std::string("brightness ") + k331A + " 1600"), "ok");
    dialog_.OpenBoards();
    const std::string reported = "ProcessBrightness " + std::to_string(kId331A) + " 100";
    ASSERT_TRUE(Eventually([&] {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), reported) != calls.end();
    }));
    ASSERT_TRUE(dialog_.HasBrightnessThread(k331A));

    dialog_.ForgetBoardsUnclosed();
    EXPECT_FALSE(dialog_.HasBrightnessThread(k331A));
    EXPECT_TRUE(dialog_.BoardKeys().empty());
}

}  // namespace
}  // namespace velt::test
