// The key matrix reader against boards that misbehave: reports out of step,
// ids of no class or of other classes inside a group, a board unplugged in
// the middle of a group, a transport that closes under the reader.

#include <future>

#include "board_fixtures.h"
#include "test_support/report_bytes.h"

namespace velt::test {
namespace {

using namespace std::chrono_literals;
using Call = SwitchRecorder::Call;

// A board in mode 2 with every key open: it answers a request for the key
// state with a whole group.
std::vector<Report> OpenKeys(const Report& request) {
    if (request[0] == 0x19) {
        return {ReportBytes({0x1A}), ReportBytes({0x1B}), ReportBytes({0x1C}), ReportBytes({0x19})};
    }
    return {};
}

class KeyMatrixBadInputTest : public FakeBoardTest {
protected:
    // Switches the matrix on and waits for the complete report at start.
    void StartReader(boardio::CpinFUSIONController& controller) {
        ASSERT_TRUE(controller.EnableKeyMatrix(true, SwitchRecorder::Callback, &switches_, true));
        ASSERT_TRUE(switches_.WaitFor(130));
        switches_.Clear();
    }

    SwitchRecorder switches_;
};

TEST_F(KeyMatrixBadInputTest, HighBytesAfterAnUnexpectedReportWaitForTheNextGroup) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    ScriptedBoard scripted(board, OpenKeys);
    StartReader(controller);

    // 0x18 does not belong in a group: its high bytes are not taken.
    board.Send(1, ReportBytes({0x1A}));
    board.Send(1, ReportBytes({0x18}));
    board.Send(1, ReportBytes({0x1B, 0xFF, 0xFF, 0xFF, 0xFF}));
    board.Send(1, ReportBytes({0x1C, 0xFF, 0xFF, 0xFF, 0xFF}));
    board.Send(1, ReportBytes({0x19}));
    // The 0x19 ended that; the next group counts again.
    board.Send(1, ReportBytes({0x1A}));
    board.Send(1, ReportBytes({0x1B, 0x01}));
    board.Send(1, ReportBytes({0x1C}));
    board.Send(1, ReportBytes({0x19, 0x00, 0x00, 0x80}));
    ASSERT_TRUE(switches_.WaitFor(2));
    EXPECT_EQ(switches_.Calls(), (std::vector<Call>{{24, 1}, {65, 1}}));
}

TEST_F(KeyMatrixBadInputTest, ReportsOfNoOrOtherClassesInsideAGroupAreSetAside) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    ScriptedBoard scripted(board, OpenKeys);
    StartReader(controller);

    board.Send(1, ReportBytes({0x1A, 0x00, 0x00, 0x00, 0x01}));
    board.Send(1, ReportBytes({0x55, 0x12}));
    board.Send(1, ReportBytes({0x1B, 0x02}));
    board.Send(1, ReportBytes({0x02, 0x02}));
    board.Send(1, ReportBytes({0x1C}));
    board.Send(1, ReportBytes({0x19}));
    ASSERT_TRUE(switches_.WaitFor(2));
    EXPECT_EQ(switches_.Calls(), (std::vector<Call>{{57, 1}, {66, 1}}));
    // The I2C reply went to its own queue.
    boardio::FunctionReport reply{};
    ASSERT_EQ(controller.ReadWithQueue(boardio::kReportClassI2C, 1, reply.data(), 8), 8);
    EXPECT_EQ(reply[0], 0x02);
}

TEST_F(KeyMatrixBadInputTest, UnplugInTheMiddleOfAGroupHoldsNothingUp) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    {
        ScriptedBoard scripted(board, OpenKeys);
        StartReader(controller);
    }
    // The reader holds the exchange with the board from the first report of
    // a group; the board goes before the group is complete.
    board.Send(1, ReportBytes({0x1A, 0x01}));
    ASSERT_TRUE(board.WaitUntilConsumed(1));
    board.Unplug();

    auto ports = std::async(std::launch::async, [&controller] {
        int port = -1;
        controller.ReadPorts(&port);
        return port;
    });
    ASSERT_EQ(ports.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(ports.get(), -1);
    // Switching off cannot reach the board, but stops the reader.
    auto off = std::async(std::launch::async, [&controller] {
        const bool switched = controller.EnableKeyMatrix(false);
        return std::pair{switched, boardio::LastError()};
    });
    ASSERT_EQ(off.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(off.get(), std::pair(false, boardio::kErrorDeviceNotPresent));
    EXPECT_FALSE(boardio::CpinFUSIONController::RequestKeyMatrixRefresh(board.setup().serial));
    EXPECT_TRUE(switches_.Calls().empty());
}

TEST_F(KeyMatrixBadInputTest, ReaderEndsByItselfWhenTheTransportCloses) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    {
        ScriptedBoard scripted(board, OpenKeys);
        StartReader(controller);
    }
    ASSERT_TRUE(boardio::CpinFUSIONController::RequestKeyMatrixRefresh(board.setup().serial));
    boardio::CloseAllDevices();
    EXPECT_TRUE(Eventually([&board] {
        return !boardio::CpinFUSIONController::RequestKeyMatrixRefresh(board.setup().serial);
    }));
    // Still marked on until it is switched off or the board shuts down.
    EXPECT_TRUE(controller.IsKeyMatrixEnabled());
    controller.Shutdown();
    EXPECT_FALSE(controller.IsKeyMatrixEnabled());
}

}  // namespace
}  // namespace velt::test
