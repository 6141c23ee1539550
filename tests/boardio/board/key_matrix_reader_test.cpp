// The key matrix reader against velt-vboard: the complete report at every
// start and refresh, then one call per change, in modes 1 and 2; snapshots;
// a callback that ends the reader.

#include "board_fixtures.h"

namespace velt::test {
namespace {

using Call = SwitchRecorder::Call;

// The complete report of `count` switches for `closed` switches, with the
// start marker in front when `with_start`.
std::vector<Call> CompleteReport(int count, const std::vector<int>& closed, bool with_start) {
    std::vector<Call> calls;
    if (with_start) {
        calls.push_back({0, 1});
    }
    for (int n = 1; n <= count; ++n) {
        calls.push_back({n, std::find(closed.begin(), closed.end(), n) != closed.end() ? 1 : 0});
    }
    calls.push_back({0, 0});
    return calls;
}

class KeyMatrixReaderTest : public VboardTest {
protected:
    // Presses or releases in velt-vboard.
    void Press(const std::string& serial, int number) {
        ASSERT_EQ(Command("press " + serial + " " + std::to_string(number)), "ok");
    }
    void Release(const std::string& serial, int number) {
        ASSERT_EQ(Command("release " + serial + " " + std::to_string(number)), "ok");
    }

    // Members, so that they outlive the readers that TearDown stops.
    SwitchRecorder switches_;
    SnapshotRecorder snapshots_;
};

TEST_F(KeyMatrixReaderTest, NarrowModeReportsEverySwitchAtStartThenOnlyChanges) {
    // Product id 1000 gets 64 switches even when 128 are asked for.
    ASSERT_TRUE(StartBoards({"331A:00001234:1000"}));
    Press("00001234", 17);
    Press("00001234", 19);
    auto* board = Board("00001234");
    ASSERT_TRUE(board->EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, true));
    EXPECT_EQ(board->KeyMatrixMode(), 1);
    EXPECT_EQ(State("00001234").key_mode, 1);

    const auto start = CompleteReport(64, {17, 19}, true);
    ASSERT_TRUE(switches_.WaitFor(start.size()));
    EXPECT_EQ(switches_.Calls(), start);
    EXPECT_EQ(switches_.Serial(), "00001234");

    // Row 2 goes from 0x05 to 0x04; a switch above 64 is not scanned.
    Release("00001234", 17);
    Press("00001234", 100);
    Press("00001234", 1);
    ASSERT_TRUE(switches_.WaitForCall({1, 1}));
    auto expected = start;
    expected.insert(expected.end(), {{17, 0}, {1, 1}});
    EXPECT_EQ(switches_.Calls(), expected);

    EXPECT_TRUE(board->EnableKeyMatrix(false));
    EXPECT_EQ(State("00001234").key_mode, 0);
}

TEST_F(KeyMatrixReaderTest, WideModeReportsTheHighBytesAsSwitches65To128) {
    ASSERT_TRUE(StartBoards({"331A:00001234"}));
    auto* board = Board("00001234");
    ASSERT_TRUE(board->EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, true));
    EXPECT_EQ(board->KeyMatrixMode(), 2);
    const auto start = CompleteReport(128, {}, true);
    ASSERT_TRUE(switches_.WaitFor(start.size()));
    EXPECT_EQ(switches_.Calls(), start);

    switches_.Clear();
    Press("00001234", 128);
    Press("00001234", 65);
    Press("00001234", 9);
    Release("00001234", 128);
    ASSERT_TRUE(switches_.WaitFor(4));
    EXPECT_EQ(switches_.Calls(), (std::vector<Call>{{128, 1}, {65, 1}, {9, 1}, {128, 0}}));
}

TEST_F(KeyMatrixReaderTest, SnapshotsCarryTheStartModeAndAllRows) {
    ASSERT_TRUE(StartBoards({"3302:00001234"}));
    Press("00001234", 2);
    auto* board = Board("00001234");
    ASSERT_TRUE(board->EnableKeyMatrix(true, SnapshotRecorder::Callback, &snapshots_, true));
    // The start call (no snapshot) ran on this thread, before any report.
    ASSERT_TRUE(snapshots_.WaitFor(2));
    EXPECT_EQ(snapshots_.FirstCallThread(), std::this_thread::get_id());
    EXPECT_EQ(snapshots_.Snapshots()[0].mode, -1);
    const auto first = snapshots_.Snapshots()[1];
    EXPECT_EQ(first.mode, 2);
    EXPECT_EQ(first.rows[0], 0x0002);

    // Switch 73 is bit 0 of row 1's high byte.
    Press("00001234", 73);
    ASSERT_TRUE(snapshots_.WaitFor(3));
    const auto second = snapshots_.Snapshots()[2];
    EXPECT_EQ(second.mode, 2);
    const std::vector<int> rows(second.rows, second.rows + 8);
    EXPECT_EQ(rows, std::vector<int>({0x0002, 0x0100, 0, 0, 0, 0, 0, 0}));
}

TEST_F(KeyMatrixReaderTest, RefreshAskedByAnotherProcessBringsACompleteReport) {
    ASSERT_TRUE(StartBoards({"331A:00001234"}));
    auto* board = Board("00001234");
    ASSERT_TRUE(board->EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, true));
    ASSERT_TRUE(switches_.WaitFor(130));
    Press("00001234", 5);
    ASSERT_TRUE(switches_.WaitForCall({5, 1}));
    switches_.Clear();

    // The watcher makes the refresh event soon after the reader starts.
    ASSERT_TRUE(Eventually([] { return BoardPeer({"refresh", "00001234"}).Wait() == 0; }));
    const auto refresh = CompleteReport(128, {5}, false);
    ASSERT_TRUE(switches_.WaitFor(refresh.size()));
    EXPECT_EQ(switches_.Calls(), refresh);
}

TEST_F(KeyMatrixReaderTest, CallbackAnsweringZeroEndsTheReader) {
    ASSERT_TRUE(StartBoards({"331A:00001234"}));
    auto* board = Board("00001234");
    switches_.StopAt(5);
    ASSERT_TRUE(board->EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, true));
    // The report stops at switch 5; the end marker still comes.
    ASSERT_TRUE(switches_.WaitForCall({0, 0}));
    EXPECT_EQ(switches_.Calls(),
              (std::vector<Call>{{0, 1}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0, 0}}));
    // With the reader its watcher ends: nobody listens for refreshes.
    EXPECT_TRUE(Eventually(
        [] { return !boardio::CpinFUSIONController::RequestKeyMatrixRefresh("00001234"); }));
    Press("00001234", 7);
    EXPECT_TRUE(board->IsKeyMatrixEnabled());
    EXPECT_TRUE(board->EnableKeyMatrix(false));
    EXPECT_EQ(switches_.Calls().size(), 7u);
}

TEST_F(KeyMatrixReaderTest, SnapshotCallbackAnsweringZeroEndsTheReader) {
    ASSERT_TRUE(StartBoards({"3302:00001234"}));
    auto* board = Board("00001234");
    snapshots_.AnswerZero();
    ASSERT_TRUE(board->EnableKeyMatrix(true, SnapshotRecorder::Callback, &snapshots_, false));
    ASSERT_TRUE(snapshots_.WaitFor(2));
    EXPECT_TRUE(Eventually(
        [] { return !boardio::CpinFUSIONController::RequestKeyMatrixRefresh("00001234"); }));
    EXPECT_TRUE(board->EnableKeyMatrix(false));
    EXPECT_EQ(snapshots_.Snapshots().size(), 2u);
}

// The reader pauses after every read that brought nothing; a key pressed
// meanwhile is taken only once the pause is over.
TEST_F(KeyMatrixReaderTest, AKeyPressedDuringTheIdlePauseWaitsForItsEnd) {
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(StartBoards({"331A:00001234"}));
    auto* board = Board("00001234");
    boardio::BoardTiming timing = FastTiming();
    timing.reader_idle_pause = std::chrono::milliseconds(300);
    board->SetTiming(timing);
    ASSERT_TRUE(board->EnableKeyMatrix(true, &SwitchRecorder::Callback, &switches_, true));
    ASSERT_TRUE(switches_.WaitForCall({0, 0}));  // the start report is complete
    const auto started = Clock::now();
    // The read after the start report times out 50 ms later; the pause that
    // follows lasts 300 ms.
    std::this_thread::sleep_until(started + std::chrono::milliseconds(150));
    Press("00001234", 5);
    ASSERT_TRUE(switches_.WaitForCall({5, 1}));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(200));  // not at once
}

TEST_F(KeyMatrixReaderTest, EnableKeyMatrixRefusesWhatDoesNotFit) {
    ASSERT_TRUE(StartBoards({"331A:00001234"}));
    auto* board = Board("00001234");
    const boardio::SwitchCallback no_switch = nullptr;
    const boardio::SnapshotCallback no_snapshot = nullptr;
    EXPECT_FALSE(board->EnableKeyMatrix(false));
    EXPECT_FALSE(board->EnableKeyMatrix(true));
    EXPECT_FALSE(board->EnableKeyMatrix(true, no_snapshot, no_switch, nullptr, true));
    EXPECT_FALSE(board->IsKeyMatrixEnabled());
    EXPECT_EQ(State("00001234").key_mode, 0);

    ASSERT_TRUE(board->EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, false));
    EXPECT_FALSE(board->EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, false));
    EXPECT_EQ(State("00001234").key_mode, 1);
    EXPECT_TRUE(board->EnableKeyMatrix(false));
    EXPECT_FALSE(board->IsKeyMatrixEnabled());
}

TEST_F(KeyMatrixReaderTest, ShutdownStopsTheReaderAndSwitchesTheMatrixOff) {
    ASSERT_TRUE(StartBoards({"331A:00001234"}));
    auto* board = Board("00001234");
    ASSERT_TRUE(board->EnableLEDMatrix(true));
    ASSERT_TRUE(board->EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, true));
    ASSERT_TRUE(switches_.WaitFor(130));
    board->Shutdown();
    EXPECT_FALSE(board->IsKeyMatrixEnabled());
    EXPECT_FALSE(State("00001234").matrix_on);
    EXPECT_FALSE(boardio::CpinFUSIONController::RequestKeyMatrixRefresh("00001234"));
}

}  // namespace
}  // namespace velt::test
