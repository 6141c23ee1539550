// Bursts of board changes: they merge into one reopen for the burst's end
// state, a stop skips the reopen still queued, and one board that fails to
// start leaves the others in service.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boardio/controller_change_detector.h"
#include "dialog_on_boards.h"

namespace velt::test {
namespace {

class BoardStormTest : public DialogOnBoardsTest {
protected:
    void SetUp() override {
        DialogOnBoardsTest::SetUp();
        StartBothBoardsAssigned();
    }

    // What the detector does for a board that came or went.
    void Change(const std::string& verb, const std::string& serial) {
        ASSERT_EQ(Board(verb + " " + serial), "ok");
        Notice(verb == "plug" ? boardio::kDeviceArrival : boardio::kDeviceRemoveComplete);
    }
    void Notice(std::uint32_t event) { CVELTCDUDlg::DeviceChange_NotifyProc(event, &dialog_); }

    // Opens the boards, then runs `meanwhile` while the window thread is
    // still held, so that all it queues waits; then the loop runs it all
    // and ends behind it, or where the test calls QuitLater.
    void OpenThen(const std::function<void()>& meanwhile, bool quit_after = true) {
        loop_.Post([&, quit_after] {
            dialog_.OpenBoards();
            meanwhile();
            if (quit_after) {
                QuitLater();
            }
        });
        ASSERT_EQ(loop_.Run(), 0);
    }

    void QuitLater() {
        loop_.Post([&] { loop_.Quit(0); });
    }

    int ModuleLoads() {
        const auto calls = Calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), "Initialize 0 0"));
    }
};

TEST_F(BoardStormTest, ABurstOfChangesCostsOneReopenForItsEndState) {
    OpenThen([&] {
        for (int pair = 0; pair < 50; ++pair) {
            Change("unplug", k3302);
            Change("plug", k3302);
        }
        Change("unplug", k3302);
    });
    EXPECT_EQ(ModuleLoads(), 2);  // the first open and one reopen
    EXPECT_EQ(dialog_.BoardKeys(), std::vector<std::string>{k331A});
    EXPECT_TRUE(dialog_.IsModuleLoaded());
}

// The change comes while the reopen runs, after it enumerated the boards:
// merged into that reopen it would be lost.
TEST_F(BoardStormTest, AChangeDuringAReopenGetsAReopenOfItsOwn) {
    int opens_of_331a = 0;
    dialog_.before_reporting = [&](const std::string& key) {
        if (key == k331A && ++opens_of_331a == 2) {
            Change("unplug", k3302);
            QuitLater();  // behind the reopen this change queues, if it does
        }
    };
    OpenThen([&] { Notice(boardio::kDeviceArrival); }, false);  // a notice that changes nothing
    EXPECT_EQ(ModuleLoads(), 3);
    EXPECT_EQ(dialog_.BoardKeys(), std::vector<std::string>{k331A});
}

TEST_F(BoardStormTest, AStopSkipsTheQueuedReopen) {
    OpenThen([&] {
        Change("unplug", k3302);
        Change("plug", k3302);
        dialog_.RequestStop();
        loop_.Post([&] { dialog_.OnDestroy(); });  // as the front end stops
    });
    EXPECT_EQ(ModuleLoads(), 1);
    const auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "Uninitialize 0");
    EXPECT_FALSE(dialog_.IsModuleLoaded());
}

TEST_F(BoardStormTest, OneBoardThatFailsToStartLeavesTheOthersInService) {
    // The first board in key order fails: the others come after it.
    dialog_.before_reporting = [](const std::string& key) {
        if (key == k3302) {
            throw std::runtime_error("board gone mid-start");
        }
    };
    OpenThen([] {});
    EXPECT_EQ(dialog_.BoardKeys(), (std::vector<std::string>{k3302, k331A}));
    ASSERT_EQ(Board(std::string("press ") + k331A + " 13"), "ok");
    EXPECT_TRUE(Eventually([&] {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(),
                         "ProcessInput " + std::to_string(kId331A) + " 13 1") != calls.end();
    }));
}

}  // namespace
}  // namespace velt::test
