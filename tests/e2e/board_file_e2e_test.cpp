// A FIFO under a descriptor's name in the board folder, there at start and
// renamed in later: the controller runs, keeps noticing boards, and stops.
#include <sys/stat.h>

#include "controller_fixture.h"

namespace velt::e2e {
namespace {

using BoardFileE2ETest = ControllerFixture;

TEST_F(BoardFileE2ETest, AFifoInTheBoardFolderHoldsNothingUp) {
    StartBoards();
    const fs::path boards = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "velt-cdu" / "vboards";
    ASSERT_EQ(mkfifo((boards / "0000FF01.board").c_str(), 0600), 0);
    StartController();

    ASSERT_EQ(mkfifo((boards / "fifo.tmp").c_str(), 0600), 0);
    fs::rename(boards / "fifo.tmp", boards / "0000FF02.board");
    // Board changes after it are still noticed and handled.
    EXPECT_EQ(Board(std::string("unplug ") + k3302), "ok");
    EXPECT_EQ(Board(std::string("plug ") + k3302), "ok");
    EXPECT_TRUE(WaitForCall("Initialize 1 " + std::to_string(kId3302), 2)) << controller_->Output();

    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(3000), 0) << controller_->Output();
}

}  // namespace
}  // namespace velt::e2e
