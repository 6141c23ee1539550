// The board controller's report reads and writes, I2C requests, EEPROM reads
// and ports, against fake boards that answer what each test scripts (also
// what no good board sends) and against velt-vboard.

#include <optional>
#include <string>

#include "board_fixtures.h"
#include "boardio/cpinfusion_controller.h"
#include "platform/named_objects.h"
#include "test_support/blocking_call.h"
#include "test_support/report_bytes.h"

namespace velt::test {
namespace {

using namespace std::chrono_literals;
using boardio::FunctionReport;

// A board whose I2C devices all answer: writes succeed, reads give
// 0x11, 0x22, ... as many bytes as asked.
std::vector<Report> GoodI2C(const Report& request) {
    // A write request (id 0x02) gets its id back with only the low three bits of the request's
    // second byte, so the 0x80 failure bit is never set in the reply: 0xC2 becomes 0x02.
    if (request[0] == 0x02) {
        return {ReportBytes({0x02, request[1] & 0x07})};
    }
    // A read request (id 0x03) carries its byte count in the second byte. The reply echoes that
    // count and fills data from index 2, so a count of 3 gives 0x11, 0x22, 0x33.
    if (request[0] == 0x03) {
        Report reply = ReportBytes({0x03, request[1]});
        // At most six data bytes are filled, at indices 2 through 7, however large the count.
        for (int i = 0; i < request[1] && i < 6; ++i) {
            reply[static_cast<std::size_t>(2 + i)] = static_cast<std::uint8_t>(0x11 * (i + 1));
        }
        return {reply};
    }
    // Any other request, such as the 0x01 that switches I2C, gets no reply.
    return {};
}

// Each test gets its own fake-board folder, and TearDown drops the controller before the fakes.
class BoardControllerTest : public FakeBoardTest {};

// The four reports are queued on pipe 1 in this order before any read. The I2C read therefore has
// to pass the key-matrix, unknown and port-state reports on its way.
TEST_F(BoardControllerTest, ReadWithQueueSortsWhatArrivesByClass) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    board.Send(1, ReportBytes({0x19, 0x05}));
    board.Send(1, ReportBytes({0x55, 0x01}));  // an id of no class
    board.Send(1, ReportBytes({0xFF, 0x0F, 0x0E, 0x0D, 0x0C}));
    board.Send(1, ReportBytes({0x02, 0x02}));

    FunctionReport report{};
    // Asking for the I2C class reads on past the earlier reports until it reaches the 0x02 one.
    // The call returns 8, the number of bytes copied.
    ASSERT_EQ(controller.ReadWithQueue(boardio::kReportClassI2C, 1, report.data(), 8), 8);
    EXPECT_EQ(report[0], 0x02);
    // The others were read on the way and wait in their queues, oldest first.
    ASSERT_EQ(controller.ReadWithQueue(boardio::kReportClassPortState, 1, report.data(), 8), 8);
    EXPECT_EQ(report, (FunctionReport{0xFF, 0x0F, 0x0E, 0x0D, 0x0C}));
    ASSERT_EQ(controller.ReadWithQueue(boardio::kReportClassKeyMatrix, 1, report.data(), 8), 8);
    EXPECT_EQ(report[1], 0x05);
    // Nothing else was kept, the unknown report included.
    EXPECT_EQ(controller.ReadWithQueue(boardio::kReportClassKeyMatrix, 1, report.data(), 8), 0);
    EXPECT_EQ(boardio::LastError(), boardio::kErrorTimeout);

    // Classes 0 and 9 are outside the known ones. They give -1, which tells them apart from the 0
    // of a timed-out read.
    EXPECT_EQ(controller.ReadWithQueue(0, 1, report.data(), 8), -1);
    EXPECT_EQ(controller.ReadWithQueue(9, 1, report.data(), 8), -1);
}

TEST_F(BoardControllerTest, KeyReportDuringAnI2CReplyIsKeptForTheKeyMatrix) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    // This board sends a key-matrix report ahead of its reply to each I2C write.
    ScriptedBoard scripted(board, [](const Report& request) {
        std::vector<Report> answer;
        if (request[0] == 0x02) {
            answer.push_back(ReportBytes({0x19, 0x04}));
        }
        for (const Report& reply : GoodI2C(request)) {
            answer.push_back(reply);
        }
        return answer;
    });
    ASSERT_TRUE(controller.EnableI2C(true));
    FunctionReport reply{};
    // The transfer returns 0 and the I2C reply even though a key report arrived first.
    EXPECT_EQ(controller.I2CTransfer({0x02, 0xC2, 0xA8, 0x00}, reply), 0);
    EXPECT_EQ(reply[0], 0x02);

    FunctionReport key{};
    // The key report read during the transfer was queued, so it is there without any new traffic
    // from the board.
    ASSERT_EQ(controller.ReadWithQueue(boardio::kReportClassKeyMatrix, 1, key.data(), 8), 8);
    EXPECT_EQ(key[0], 0x19);
    EXPECT_EQ(key[1], 0x04);
}

TEST_F(BoardControllerTest, I2CRequestsWhileOffReturnMinusOneAndSendNothing) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    ASSERT_FALSE(controller.IsI2CEnabled());
    FunctionReport reply{};
    // With I2C off, each I2C call gives -1 and ReadEEPROM fails.
    EXPECT_EQ(controller.I2CWrite({0x02, 0xC2, 0xA8, 0x00}), -1);
    EXPECT_EQ(controller.I2CReadReply(reply), -1);
    EXPECT_EQ(controller.I2CTransfer({0x02, 0xC2, 0xA8, 0x00}, reply), -1);
    int value = 7;
    EXPECT_FALSE(controller.ReadEEPROM(1, 0x80, &value));
    // Nothing reached the function pipe.
    EXPECT_TRUE(Drain(board, 1).empty());
}

TEST_F(BoardControllerTest, I2CMarkerTracksTheFunctionBetweenBoardObjects) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    boardio::CpinFUSIONController other;
    // Both objects share one device handle. The I2C state comes from the named marker, so each
    // object sees what the other switched.
    other.Attach(controller.Handle());

    ASSERT_TRUE(controller.EnableI2C(true));
    // Switching on sends {0x01, 0x01} on the function pipe and creates the named marker.
    EXPECT_EQ(Drain(board, 1), std::vector<Report>{ReportBytes({0x01, 0x01})});
    EXPECT_TRUE(other.IsI2CEnabled());
    EXPECT_TRUE(platform::NamedMutex::Exists(controller.I2CMarkerName()));
    // On already: nothing is sent, by either object.
    EXPECT_TRUE(controller.EnableI2C(true));
    EXPECT_TRUE(other.EnableI2C(true));
    EXPECT_TRUE(Drain(board, 1).empty());

    // Off reaches the board even while another holder keeps the marker.
    EXPECT_TRUE(other.EnableI2C(false));
    EXPECT_EQ(Drain(board, 1), std::vector<Report>{ReportBytes({0x01, 0x00})});
    // The controller still counts as on because it holds the marker, although the board has
    // already been told off.
    EXPECT_TRUE(controller.IsI2CEnabled());
    EXPECT_TRUE(controller.EnableI2C(false));
    // Once the last holder lets go, the other object sees I2C off.
    EXPECT_FALSE(other.IsI2CEnabled());
}

TEST_F(BoardControllerTest, NamedObjectsCarryTheProductIdAndSerialNumber) {
    // Product id 1002 is 0x3EA, and the names carry it in hex together with the serial.
    FakeBoard& board = AddBoard("0000AB01", 1002);
    auto& controller = OpenController(board);
    // The lock name uses lower-case hex, while the marker and board-info names use upper case.
    EXPECT_EQ(controller.LockName(), "3ea-0000AB01:Locked");
    EXPECT_EQ(controller.I2CMarkerName(), "3EA-0000AB01:{42B78B09-C529-42c0-B5C5-8D9C65ADEE24}");
    EXPECT_EQ(controller.BoardInfoName(), "3EA-0000AB01:{B0BA7E7B-3E64-4bf7-ADB8-0B6C9D528DF6}");
    // The global lock name carries the serial only, with no product id.
    EXPECT_EQ(controller.GlobalLockName(), "GlobalLock:0000AB01");
    EXPECT_EQ(boardio::CpinFUSIONController::RefreshEventName("0000AB01"),
              "0000AB01:pinFUSION Event - {B2B7F5A1-234B-4cbd-930C-F0465879E0C6}");
}

TEST_F(BoardControllerTest, ReadEEPROMSetsTheAddressThenReadsOneByteForEachOutput) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    ScriptedBoard scripted(board, GoodI2C);
    ASSERT_TRUE(controller.EnableI2C(true));

    int a = -1, b = -1, c = -1;
    // Device 3 is addressed as 0xA4 for the address write and 0xA5 for the read. The read's count
    // byte, 3, is the number of outputs, and the outputs are filled in order.
    ASSERT_TRUE(controller.ReadEEPROM(3, 0x80, &a, &b, &c));
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({0x11, 0x22, 0x33}));
    // The first request is the one EnableI2C sent.
    EXPECT_EQ(scripted.Requests(),
              (std::vector<Report>{ReportBytes({0x01, 0x01}), ReportBytes({0x02, 0x82, 0xA4, 0x80}),
                                   ReportBytes({0x03, 0x03, 0xA5})}));

    // Device numbers 9 and 0 are refused before anything is sent, as the request count still at
    // three shows.
    EXPECT_FALSE(controller.ReadEEPROM(9, 0x80, &a));
    EXPECT_FALSE(controller.ReadEEPROM(0, 0x80, &a));
    EXPECT_EQ(scripted.Requests().size(), 3u);
}

// One way an EEPROM read of device 1 can fail, given by what the board replies to the address
// write (id 0x02) and to the read (id 0x03).
struct FailedReadCase {
    const char* name;
    std::vector<int> address_reply;  // empty: the board does not answer
    std::vector<int> read_reply;
    std::size_t requests;  // I2C requests the host sends
};

void PrintTo(const FailedReadCase& failure, std::ostream* out) {
    *out << failure.name;
}

class ReadEEPROMFailureTest : public BoardControllerTest,
                              public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(ReadEEPROMFailureTest, FailsWithZeroOutputs) {
    const FailedReadCase& failure = GetParam();
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    boardio::BoardTiming timing = FastTiming();
    // A short reply timeout keeps the cases where the board stays silent quick.
    timing.reply_timeout = 200ms;
    controller.SetTiming(timing);
    // Pads a case's bytes with zeros to an eight-byte report.
    auto as_report = [](const std::vector<int>& bytes) {
        Report report(8, 0);
        std::copy(bytes.begin(), bytes.end(), report.begin());
        return report;
    };
    ScriptedBoard scripted(board, [&](const Report& request) -> std::vector<Report> {
        // Every request other than the address write, the read included, gets read_reply. The 0x01
        // enable request and any empty reply stay unanswered.
        const auto& reply = request[0] == 0x02 ? failure.address_reply : failure.read_reply;
        if (request[0] == 0x01 || reply.empty()) {
            return {};
        }
        return {as_report(reply)};
    });
    ASSERT_TRUE(controller.EnableI2C(true));
    int a = -1, b = -1;
    // Each failure sets both outputs to 0, overwriting the -1 they started with.
    EXPECT_FALSE(controller.ReadEEPROM(1, 0x80, &a, &b));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // The 1 counts the enable request. A failed address write stops before the read is ever sent.
    EXPECT_EQ(scripted.Requests().size(), 1 + failure.requests);
}

// A reply with 0x80 in its second byte marks a failure, and a reply with id 0x02 is not accepted
// as the read's reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReadEEPROMFailureTest,
    ::testing::Values(FailedReadCase{"AddressNotAcknowledged", {0x02, 0x82}, {0x03, 0x02, 1, 2}, 1},
                      FailedReadCase{"ReadFailed", {0x02, 0x02}, {0x03, 0x82, 1, 2}, 2},
                      FailedReadCase{"ReadAnsweredAsWrite", {0x02, 0x02}, {0x02, 0x02, 1, 2}, 2},
                      FailedReadCase{"NoAnswerToTheAddress", {}, {0x03, 0x02, 1, 2}, 1},
                      FailedReadCase{"NoAnswerToTheRead", {0x02, 0x02}, {}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoardControllerTest, TransferToABoardThatStopsAnsweringTimesOut) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    boardio::BoardTiming timing = FastTiming();
    timing.reply_timeout = 200ms;
    controller.SetTiming(timing);
    ASSERT_TRUE(controller.EnableI2C(true));
    FunctionReport reply{};
    // Nothing answers, so the transfer returns the timeout code itself as a positive int, unlike
    // the -1 given when I2C is off.
    EXPECT_EQ(controller.I2CTransfer({0x02, 0xC2, 0xA8, 0x00}, reply),
              static_cast<int>(boardio::kErrorTimeout));
    // The failure bit in a reply: -1.
    board.Send(1, ReportBytes({0x02, 0x80}));
    // A reply with 0x80 in its second byte is read as a failure.
    EXPECT_EQ(controller.I2CReadReply(reply), -1);
}

TEST_F(BoardControllerTest, UnplugInTheMiddleOfAnEEPROMReadFailsWithoutHanging) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    boardio::BoardTiming timing = FastTiming();
    timing.reply_timeout = 300ms;
    controller.SetTiming(timing);
    // The board unplugs itself when the data read is requested. The address write succeeds, but
    // the read never gets a reply.
    ScriptedBoard scripted(board, [&board](const Report& request) -> std::vector<Report> {
        if (request[0] == 0x03) {
            board.Unplug();
            return {};
        }
        return GoodI2C(request);
    });
    ASSERT_TRUE(controller.EnableI2C(true));
    int value = -1;
    // The read fails within the 300 ms reply timeout and zeros its output.
    EXPECT_FALSE(controller.ReadEEPROM(1, 0x80, &value));
    EXPECT_EQ(value, 0);
    // The board is gone: writes fail as "device not present".
    FunctionReport reply{};
    EXPECT_EQ(controller.I2CTransfer({0x02, 0xC2, 0xA8, 0x00}, reply),
              static_cast<int>(boardio::kErrorDeviceNotPresent));
    int port = -1;
    // ReadPorts leaves its output untouched once the board is gone.
    controller.ReadPorts(&port);
    EXPECT_EQ(port, -1);
}

// How a read that waits for a reply is ended from outside, and what it answers.
struct WaitEnd {
    const char* name;
    // Runs on the test thread while the read is blocked.
    void (*end)(boardio::CpinFUSIONController& controller);
    std::optional<std::uint32_t> error;  // the last error it leaves, where one is promised
};

class WaitingReadTest : public FakeBoardTest, public ::testing::WithParamInterface<WaitEnd> {};

TEST_P(WaitingReadTest, EndsWithNothingRead) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    boardio::BoardTiming timing = FastTiming();
    // A 60 s reply timeout is far beyond kPatience, so only the end action can make the read
    // return in time.
    timing.reply_timeout = 60s;
    controller.SetTiming(timing);
    // The read runs on another thread. LastError is taken right after it on that same thread, and
    // both values are returned together.
    BlockingCall<std::pair<int, std::uint32_t>> read([&controller] {
        FunctionReport reply{};
        const int count =
            controller.ReadWithQueue(boardio::kReportClassPortState, 1, reply.data(), 8);
        return std::pair{count, boardio::LastError()};
    });
    // Confirms the read is really waiting before the test ends it.
    ASSERT_TRUE(read.Blocked());
    GetParam().end(controller);
    ASSERT_TRUE(read.Returned(kPatience));
    const auto [count, error] = read.Get();
    EXPECT_EQ(count, 0);
    // Shutdown promises no particular error, so for it only the count is checked.
    if (GetParam().error) {
        EXPECT_EQ(error, *GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, WaitingReadTest,
                         ::testing::Values(WaitEnd{"TransportCloses",
                                                   [](boardio::CpinFUSIONController&) {
                                                       // Closing the whole transport ends the wait and
                                                       // leaves kErrorDeviceNotPresent.
                                                       boardio::CloseAllDevices();
                                                   },
                                                   boardio::kErrorDeviceNotPresent},
                                           WaitEnd{"Shutdown",
                                                   [](boardio::CpinFUSIONController& controller) {
                                                       controller.Shutdown();
                                                   },
                                                   std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// A board whose ports all read high.
std::vector<Report> AllPortsHigh(const Report& request) {
    // Only the port-read request (id 0xFF) is answered, with every port at 0xFF.
    if (request[0] == 0xFF) {
        return {ReportBytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})};
    }
    return {};
}

TEST_F(BoardControllerTest, SetPortBitReadsThePortsOnceThenSendsOnlyChanges) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    ScriptedBoard scripted(board, AllPortsHigh);
    // Driving port 1 bit 3 on clears that bit, so 0xFF becomes 0xF7. The first call reads all
    // ports once, then writes the four port bytes on pipe 0 behind a 0x00.
    ASSERT_TRUE(controller.SetPortBit(1, 3, true));
    EXPECT_EQ(Drain(board, 0), std::vector<Report>{ReportBytes({0x00, 0xFF, 0xF7, 0xFF, 0xFF}, 5)});
    EXPECT_EQ(scripted.Requests(), std::vector<Report>{ReportBytes({0xFF})});

    // Asking for the same state again sends nothing.
    EXPECT_TRUE(controller.SetPortBit(1, 3, true));
    EXPECT_TRUE(Drain(board, 0).empty());

    // Each change writes all four ports. Off restores port 1 to 0xFF, and switching port 3 bit 0
    // on gives 0xFE.
    EXPECT_TRUE(controller.SetPortBit(1, 3, false));
    EXPECT_TRUE(controller.SetPortBit(3, 0, true));
    EXPECT_EQ(Drain(board, 0),
              (std::vector<Report>{ReportBytes({0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 5),
                                   ReportBytes({0x00, 0xFF, 0xFF, 0xFF, 0xFE}, 5)}));
    // The ports were read only once, and later writes work from the remembered values.
    EXPECT_EQ(scripted.Requests().size(), 1u);

    // Port 4, bit 8 and port -1 are all refused.
    EXPECT_FALSE(controller.SetPortBit(4, 0, true));
    EXPECT_FALSE(controller.SetPortBit(0, 8, true));
    EXPECT_FALSE(controller.SetPortBit(-1, 0, true));
}

TEST_F(BoardControllerTest, AFailedPinWriteLeavesThePinAsItWas) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    ScriptedBoard scripted(board, AllPortsHigh);
    // With pipe 0's connections dropped, port writes fail.
    board.DropConnections(0);
    EXPECT_FALSE(controller.SetPortBit(1, 3, true));
    // Not "already in that state": the pin was never driven.
    EXPECT_FALSE(controller.SetPortBit(1, 3, true));
    // Off matches the remembered high level, so nothing needs writing, and the call succeeds even
    // though pipe 0 is down.
    EXPECT_TRUE(controller.SetPortBit(1, 3, false));  // it is still high
}

class BoardPortsTest : public VboardTest {};

TEST_F(BoardPortsTest, PinWritesReachTheBoardAndReadBack) {
    ASSERT_TRUE(StartBoards({"3302:0000AB01"}));
    auto* board = Board("0000AB01");
    ASSERT_NE(board, nullptr);
    // Bit 5 of port 0 and bit 0 of port 2, driven on, should read back as 0xDF and 0xFE.
    ASSERT_TRUE(board->SetPortBit(0, 5, true));
    ASSERT_TRUE(board->SetPortBit(2, 0, true));
    // Port writes and control lines reach velt-vboard on different paths.
    EXPECT_TRUE(Eventually([&] {
        return State("0000AB01").ports == std::vector<int>({0xDF, 0xFF, 0xFE, 0xFF});
    }));
    int ports[4] = {-1, -1, -1, -1};
    // ReadPorts fills one output per port, in port order.
    board->ReadPorts(&ports[0], &ports[1], &ports[2], &ports[3]);
    EXPECT_EQ(std::vector<int>(ports, ports + 4), std::vector<int>({0xDF, 0xFF, 0xFE, 0xFF}));
}

}  // namespace
}  // namespace velt::test
