// The board lock between processes: one holder at a time, taken atomically,
// released when its holder goes (also when it is killed).

#include "board_fixtures.h"
#include "platform/named_objects.h"

namespace velt::test {
namespace {

class BoardLockTest : public VboardTest {
protected:
    static constexpr const char* kSerial = "0000AB01";

    void SetUp() override { ASSERT_TRUE(StartBoards({"3302:0000AB01"})); }

    // A peer with the boards open.
    std::unique_ptr<BoardPeer> OpenPeer() {
        auto peer = std::make_unique<BoardPeer>();
        EXPECT_TRUE(peer->Started());
        EXPECT_EQ(peer->Command("open"), "opened 1");
        return peer;
    }
};

TEST_F(BoardLockTest, OneObjectHoldsTheLockOthersSeeIt) {
    auto* board = Board(kSerial);
    ASSERT_NE(board, nullptr);
    EXPECT_FALSE(board->IsLocked());
    EXPECT_EQ(board->Lock(), 0u);
    EXPECT_EQ(board->Lock(), boardio::kErrorLocked);
    EXPECT_TRUE(board->IsLocked());

    {
        boardio::CpinFUSIONController other;
        other.Attach(board->Handle());
        EXPECT_TRUE(other.IsLocked());
        EXPECT_EQ(other.Lock(), boardio::kErrorAlreadyExists);
    }
    // The lock goes with the object that holds it.
    boards_.reset();
    boardio::CpinFUSIONControllers reopened(boardio::CpinFUSIONController::Factory());
    ASSERT_TRUE(reopened.OpenAll());
    auto* again =
        static_cast<boardio::CpinFUSIONController*>(reopened.Boards().begin()->second.get());
    EXPECT_FALSE(again->IsLocked());
    EXPECT_EQ(again->Lock(), 0u);
}

TEST_F(BoardLockTest, ExactlyOneOfTwoRacingProcessesGetsTheLock) {
    auto first = OpenPeer();
    auto second = OpenPeer();
    for (int round = 0; round < 20; ++round) {
        // Both requests are on their way before either answer is read.
        ASSERT_TRUE(first->Send(std::string("lock ") + kSerial));
        ASSERT_TRUE(second->Send(std::string("lock ") + kSerial));
        std::vector<std::string> results = {first->ReadLine(), second->ReadLine()};
        std::sort(results.begin(), results.end());
        ASSERT_EQ(results, std::vector<std::string>({"0", "183"})) << "round " << round;
        EXPECT_TRUE(Board(kSerial)->IsLocked());
        EXPECT_EQ(Board(kSerial)->Lock(), boardio::kErrorAlreadyExists);
        ASSERT_EQ(first->Command(std::string("unlock ") + kSerial), "unlocked");
        ASSERT_EQ(second->Command(std::string("unlock ") + kSerial), "unlocked");
    }
}

// Copies started by cron, su or a service have runtime folders of their own:
// the board itself keeps them apart.
TEST_F(BoardLockTest, LockHoldsBetweenProcessesWithDifferentRuntimeFolders) {
    TempDir first_runtime{"velt-rt"};
    TempDir second_runtime{"velt-rt"};
    BoardPeer first({}, {"XDG_RUNTIME_DIR=" + first_runtime.path().string()});
    BoardPeer second({}, {"XDG_RUNTIME_DIR=" + second_runtime.path().string()});
    ASSERT_EQ(first.Command("open"), "opened 1");
    ASSERT_EQ(second.Command("open"), "opened 1");
    ASSERT_EQ(first.Command(std::string("lock ") + kSerial), "0");

    // What the controller asks before it takes a board: both say "taken".
    EXPECT_EQ(second.Command(std::string("locked ") + kSerial), "locked");
    EXPECT_EQ(second.Command(std::string("lock ") + kSerial), "183");
    EXPECT_EQ(Board(kSerial)->Lock(), boardio::kErrorAlreadyExists);  // a third runtime folder

    first.Kill();
    EXPECT_EQ(second.Command(std::string("locked ") + kSerial), "free");
    EXPECT_EQ(second.Command(std::string("lock ") + kSerial), "0");
}

TEST_F(BoardLockTest, LockOfAKilledProcessIsFreeAgain) {
    auto peer = OpenPeer();
    ASSERT_EQ(peer->Command(std::string("lock ") + kSerial), "0");
    auto* board = Board(kSerial);
    EXPECT_EQ(board->Lock(), boardio::kErrorAlreadyExists);
    EXPECT_TRUE(board->IsLocked());
    peer->Kill();
    EXPECT_FALSE(board->IsLocked());
    EXPECT_EQ(board->Lock(), 0u);
}

}  // namespace
}  // namespace velt::test
