// A board that arrives or leaves while the configuration dialog is open from
// inside a module load: the dialog ends, and the boards reopen only once the
// load that opened it has unwound.
#include <algorithm>
#include <string>
#include <vector>

#include "common/module_interface.h"
#include "dialog_on_boards.h"
#include "platform/message_windows.h"

namespace velt::test {
namespace {

constexpr const char* kOtherBoard = "00000C0C";
constexpr int32_t kOtherId = 0xC0C;

bool Contains(const std::vector<std::string>& calls, const std::string& prefix) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

struct BoardChange {
    const char* name;
    std::vector<std::string> unplugged_at_start;
    std::string during_dialog;
    std::vector<std::string> boards_after;
};

class NestedBoardChangeTest : public DialogOnBoardsTest,
                              public ::testing::WithParamInterface<BoardChange> {};

TEST_P(NestedBoardChangeTest, TheDialogEndsAndTheBoardsReopenOnceTheLoadHasUnwound) {
    const BoardChange& change = GetParam();
    // The "331A" board has no assignment, so loading the module opens the
    // configuration dialog.
    Set("Assignments", k3302, "1");
    Set("Assignments", kOtherBoard, "2");
    StartBoards({std::string("3302:") + k3302, std::string("331A:") + k331A,
                 std::string("3302:") + kOtherBoard},
                change.unplugged_at_start);
    std::vector<std::string> boards_in_dialog;
    bool module_stayed_in_service = false;
    view_.actions.push_back([&](CVELTCDUDlg&) {
        EXPECT_EQ(Board(change.during_dialog), "ok");
        // What the detector posts, as the dialog's own loop delivers it.
        const auto window = platform::FindMessageWindow(module::kControllerWindowClass,
                                                        module::kControllerWindowCaption);
        platform::LResult result = -1;
        EXPECT_TRUE(platform::SendMessage(
            window, platform::RegisterWindowMessage("{74596F8F-5821-4fc2-89CD-2AD4F1863AA2}"), 0, 0,
            &result));
        EXPECT_EQ(view_.cancels, 1);
        boards_in_dialog = dialog_.BoardKeys();
        module_stayed_in_service = !Contains(Calls(), "Uninitialize");
        return false;  // the cancelled dialog returns
    });
    loop_.Post([&] {
        dialog_.OpenBoards();
        loop_.Post([&] { loop_.Quit(0); });
    });
    ASSERT_EQ(loop_.Run(), 0);

    EXPECT_EQ(boards_in_dialog.size(), 3u - change.unplugged_at_start.size());
    EXPECT_TRUE(module_stayed_in_service);
    EXPECT_EQ(view_.dialogs, 2);  // the reopened load asks again
    EXPECT_EQ(dialog_.BoardKeys(), change.boards_after);
    ASSERT_TRUE(dialog_.IsModuleLoaded());
    // The board with an assignment that stayed is in service again.
    const auto calls = Calls();
    const auto reopened = std::find(calls.begin(), calls.end(), "Uninitialize 0");
    ASSERT_NE(reopened, calls.end());
    EXPECT_NE(std::find(reopened, calls.end(), "Initialize 2 " + std::to_string(kOtherId)),
              calls.end());
    EXPECT_EQ(Board(std::string("press ") + kOtherBoard + " 13"), "ok");
    EXPECT_TRUE(Eventually([&] {
        const auto now = Calls();
        return std::find(now.begin(), now.end(),
                         "ProcessInput " + std::to_string(kOtherId) + " 13 1") != now.end();
    }));
}

INSTANTIATE_TEST_SUITE_P(
    ArrivalAndRemoval, NestedBoardChangeTest,
    ::testing::Values(BoardChange{"arrival",
                                  {kOtherBoard},
                                  std::string("plug ") + kOtherBoard,
                                  {k3302, kOtherBoard, k331A}},
                      BoardChange{
                          "removal", {}, std::string("unplug ") + k3302, {kOtherBoard, k331A}}),
    [](const ::testing::TestParamInfo<BoardChange>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::test
