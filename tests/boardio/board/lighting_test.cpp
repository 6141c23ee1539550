// Lighting of "331A" boards: the LED matrix, the dimming chip (and how it
// switches the board's I2C function over its life) and the brightness sensor.

#include "board_fixtures.h"
#include "boardio/brightness_sensor.h"
#include "boardio/lighting_chip.h"
#include "test_support/report_bytes.h"

namespace velt::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSerial = "00001234";

// Each test starts with one 331A board in velt-vboard; board_ is its controller, and SetUp stops
// the test if the board did not come up.
class LightingTest : public VboardTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartBoards({std::string("331A:") + kSerial}));
        board_ = Board(kSerial);
        ASSERT_NE(board_, nullptr);
    }

    // Reads velt-vboard's state anew at each call, so it shows the four column bytes the board
    // holds for that row.
    std::vector<int> Row(int row) {
        return State(kSerial).matrix_rows[static_cast<std::size_t>(row)];
    }

    boardio::CpinFUSIONController* board_ = nullptr;
};

TEST_F(LightingTest, MatrixLEDsLandInTheirRowAndColumn) {
    // LED numbers start at 1 and run down a column first: LED n sits in row (n-1)%8 and column
    // (n-1)/8, and column c is bit c%8 of the row's byte c/8. So 9 is row 0, column 1, bit 1 of
    // byte 0 (0x02); 138 is row 1, column 17, bit 1 of byte 2; 256 is row 7, column 31, bit 7 of
    // byte 3 (0x80). While the matrix is off, every LED call answers -3.
    EXPECT_EQ(board_->SetMatrixLED(9, true), -3);
    ASSERT_TRUE(board_->EnableLEDMatrix(true));
    EXPECT_TRUE(State(kSerial).matrix_on);

    EXPECT_EQ(board_->SetMatrixLED(9, true), 0);    // row 0, column 1
    EXPECT_EQ(board_->SetMatrixLED(1, true), 0);    // row 0, column 0
    EXPECT_EQ(board_->SetMatrixLED(256, true), 0);  // row 7, column 31
    EXPECT_EQ(board_->SetMatrixLED(138, true), 0);  // row 1, column 17
    EXPECT_EQ(Row(0), std::vector<int>({0x03, 0, 0, 0}));
    EXPECT_EQ(Row(1), std::vector<int>({0, 0, 0x02, 0}));
    EXPECT_EQ(Row(7), std::vector<int>({0, 0, 0, 0x80}));

    EXPECT_EQ(board_->SetMatrixLED(9, false), 0);
    EXPECT_EQ(Row(0), std::vector<int>({0x01, 0, 0, 0}));
    // A byte given as -1 is left as it is; the report test below shows that an all -1 row sends
    // nothing.
    EXPECT_EQ(board_->WriteLEDMatrixRow(5, 0x10, -1, -1, 0x20), 0);
    EXPECT_EQ(Row(5), std::vector<int>({0x10, 0, 0, 0x20}));

    // LED numbers outside 1..256 and rows outside 0..7 answer -1.
    EXPECT_EQ(board_->SetMatrixLED(257, true), -1);
    EXPECT_EQ(board_->SetMatrixLED(0, true), -1);
    EXPECT_EQ(board_->WriteLEDMatrixRow(8, 1, 1, 1, 1), -1);

    ASSERT_TRUE(board_->EnableLEDMatrix(false));
    EXPECT_FALSE(State(kSerial).matrix_on);
    EXPECT_EQ(board_->SetMatrixLED(9, true), -3);
    EXPECT_EQ(board_->WriteLEDMatrixRow(0, 1, 1, 1, 1), -3);
}

// The chip switches I2C on in its constructor when it was off and says so with SwitchedI2COn. When
// it goes out of scope it sets every channel back to 0 and switches I2C off again. Channels run
// from 0 to 7 (outside, -1) and values from 0 to 255 (outside, -2).
TEST_F(LightingTest, ChipSetsTheBacklightAndSwitchesI2COnlyForItsLife) {
    ASSERT_FALSE(board_->IsI2CEnabled());
    {
        boardio::LightingChip chip(0xC0, board_);
        EXPECT_TRUE(chip.SwitchedI2COn());
        EXPECT_TRUE(State(kSerial).i2c_on);
        EXPECT_EQ(chip.Reset(), 0);
        EXPECT_EQ(chip.Init(2, 0), 0);
        EXPECT_EQ(chip.SetChannel(0, 128), 0);
        EXPECT_EQ(chip.SetChannel(7, 255), 0);
        EXPECT_EQ(State(kSerial).chip_channels, std::vector<int>({128, 0, 0, 0, 0, 0, 0, 255}));
        EXPECT_EQ(chip.SetChannel(8, 1), -1);
        EXPECT_EQ(chip.SetChannel(-1, 1), -1);
        EXPECT_EQ(chip.SetChannel(0, 256), -2);
        EXPECT_EQ(chip.SetChannel(0, -1), -2);
    }
    // Reset at the end, and I2C off again.
    const VboardState after = State(kSerial);
    EXPECT_EQ(after.chip_channels, std::vector<int>(8, 0));
    EXPECT_FALSE(after.i2c_on);
    EXPECT_FALSE(board_->IsI2CEnabled());
}

// When another process switched I2C on first, the chip does not own it. It still resets its
// channels at the end but leaves I2C on.
TEST_F(LightingTest, ChipLeavesI2COnThatAnotherProcessSwitchedOn) {
    BoardPeer peer;
    ASSERT_EQ(peer.Command("open"), "opened 1");
    ASSERT_EQ(peer.Command(std::string("i2c-on ") + kSerial), "on");
    // The peer's report travels on a connection of its own.
    ASSERT_TRUE(Eventually([this] { return State(kSerial).i2c_on; }));
    {
        boardio::LightingChip chip(0xC0, board_);
        EXPECT_FALSE(chip.SwitchedI2COn());
        EXPECT_EQ(chip.SetChannel(0, 200), 0);
        EXPECT_EQ(State(kSerial).chip_channels[0], 200);
    }
    EXPECT_EQ(State(kSerial).chip_channels[0], 0);
    EXPECT_TRUE(State(kSerial).i2c_on);
    EXPECT_TRUE(board_->IsI2CEnabled());
}

// The sensor answers -1 while I2C is off and for a null controller; otherwise it gives the level
// velt-vboard was told, read anew at each call.
TEST_F(LightingTest, SensorReadsTheConverterWhileI2CIsOn) {
    ASSERT_EQ(Command(std::string("brightness ") + kSerial + " 1110"), "ok");
    boardio::BrightnessSensor sensor(board_);
    EXPECT_EQ(sensor.ReadLevel(), -1);  // I2C off
    ASSERT_TRUE(board_->EnableI2C(true));
    EXPECT_EQ(sensor.ReadLevel(), 1110);
    ASSERT_EQ(Command(std::string("brightness ") + kSerial + " 4095"), "ok");
    EXPECT_EQ(sensor.ReadLevel(), 4095);
    EXPECT_EQ(boardio::BrightnessSensor(nullptr).ReadLevel(), -1);
}

TEST_F(LightingTest, ChipAndSensorOnAnUnpluggedBoardReportTheFailure) {
    // The chip switches I2C on here, which is why the sensor can read before the unplug.
    boardio::LightingChip chip(0xC0, board_);
    boardio::BrightnessSensor sensor(board_);
    ASSERT_EQ(sensor.ReadLevel(), 0x800);
    ASSERT_EQ(Command(std::string("unplug ") + kSerial), "ok");
    // After the unplug, chip calls return kErrorDeviceNotPresent as an int, while the sensor falls
    // back to -1.
    EXPECT_EQ(chip.SetChannel(0, 10), static_cast<int>(boardio::kErrorDeviceNotPresent));
    EXPECT_EQ(chip.Init(2, 0), static_cast<int>(boardio::kErrorDeviceNotPresent));
    EXPECT_EQ(sensor.ReadLevel(), -1);
}

// The exact reports, from a fake board.
class LightingReportTest : public FakeBoardTest {};

// Enabling twice sends a single 0x14 0x01. Lighting an LED that is already lit, or writing a row
// of all -1, sends nothing. Each row that changes is one 0x15 report: the row number, then its
// four column bytes.
TEST_F(LightingReportTest, MatrixSendsARowOnlyWhenItChanges) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    ASSERT_TRUE(controller.EnableLEDMatrix(true));
    EXPECT_TRUE(controller.EnableLEDMatrix(true));
    EXPECT_EQ(Drain(board, 1), std::vector<Report>{ReportBytes({0x14, 0x01})});

    EXPECT_EQ(controller.SetMatrixLED(9, true), 0);
    EXPECT_EQ(controller.SetMatrixLED(9, true), 0);
    EXPECT_EQ(controller.WriteLEDMatrixRow(0, -1, -1, -1, -1), 0);
    EXPECT_EQ(controller.SetMatrixLED(256, true), 0);
    EXPECT_EQ(Drain(board, 1),
              (std::vector<Report>{ReportBytes({0x15, 0x00, 0x02, 0x00, 0x00, 0x00}),
                                   ReportBytes({0x15, 0x07, 0x00, 0x00, 0x00, 0x80})}));

    // Switching the matrix off and on forgets the rows: the LED is sent again.
    ASSERT_TRUE(controller.EnableLEDMatrix(false));
    ASSERT_TRUE(controller.EnableLEDMatrix(true));
    EXPECT_EQ(controller.SetMatrixLED(9, true), 0);
    // The off/on pair appears as 0x14 0x00 then 0x14 0x01, and row 0 is sent again because the
    // rows were forgotten.
    EXPECT_EQ(Drain(board, 1),
              (std::vector<Report>{ReportBytes({0x14, 0x00}), ReportBytes({0x14, 0x01}),
                                   ReportBytes({0x15, 0x00, 0x02, 0x00, 0x00, 0x00})}));
}

TEST_F(LightingReportTest, ChipWritesAreThreeByteI2CWrites) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    // Every 0x02 request is answered with 0x02 0x03; all other requests get no answer.
    ScriptedBoard scripted(board, [](const Report& request) -> std::vector<Report> {
        if (request[0] == 0x02) {
            return {ReportBytes({0x02, 0x03})};
        }
        return {};
    });
    {
        boardio::LightingChip chip(0xC0, &controller);
        EXPECT_EQ(chip.SetChannel(0, 128), 0);
        EXPECT_EQ(chip.Init(2, 0), 0);
    }
    // The last one has no answer to wait for.
    ASSERT_TRUE(Eventually([&scripted] { return scripted.Requests().size() == 7; }));
    // The requests are: I2C on from the constructor; SetChannel(0, 128), whose last byte is the
    // value 0x80; Init's two writes; the destructor's reset write; and I2C off (0x01 0x00) last.
    EXPECT_EQ(scripted.Requests(),
              (std::vector<Report>{
                  ReportBytes({0x01, 0x01}), ReportBytes({0x02, 0xC3, 0xC0, 0x02, 0x80}),
                  ReportBytes({0x02, 0xC3, 0xC0, 0x00, 0x0F}),
                  ReportBytes({0x02, 0xC3, 0xC0, 0x0C, 0x02}),
                  ReportBytes({0x02, 0xC3, 0xC0, 0x0D, 0x00}),
                  ReportBytes({0x02, 0xC3, 0x06, 0xA5, 0x5A}), ReportBytes({0x01, 0x00})}));

    // Without a controller, every chip call returns kErrorNoBoard before anything is sent.
    boardio::LightingChip without_board(0xC0, nullptr);
    EXPECT_EQ(without_board.Reset(), boardio::kErrorNoBoard);
    EXPECT_EQ(without_board.SetChannel(0, 1), boardio::kErrorNoBoard);
}

// A good reply has 0x02 in byte 1, and the level is the low twelve bits of bytes 2 and 3. In 0xF4
// 0x56 the high nibble F is dropped, giving 0x456. A byte 1 of 0x82 or 0x01 gives -1.
TEST_F(LightingReportTest, SensorValueIsTheLowTwelveBitsOfAGoodReply) {
    struct Case {
        std::vector<int> reply;
        int level;
    };
    const Case cases[] = {
        {{0x03, 0x02, 0xF4, 0x56}, 0x456},
        {{0x03, 0x02, 0x0F, 0xFF}, 4095},
        {{0x03, 0x82, 0x04, 0x56}, -1},  // the read failed
        {{0x03, 0x01, 0x04, 0x56}, -1},  // one byte instead of two
    };
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    std::vector<int> reply;
    // The loop sets reply while the scripted board's answers read it, so both sides take this
    // lock.
    std::mutex reply_lock;  // guards reply
    ScriptedBoard scripted(board, [&](const Report& request) -> std::vector<Report> {
        if (request[0] == 0x02) {
            return {ReportBytes({0x02, 0x02})};
        }
        if (request[0] == 0x03) {
            std::lock_guard<std::mutex> reply_guard(reply_lock);
            Report report(8, 0);
            // Each reply is padded with zeros to an 8-byte report.
            std::copy(reply.begin(), reply.end(), report.begin());
            return {report};
        }
        return {};
    });
    // Requests()[0] is this I2C switch-on; [1] and [2] below are the first sensor read's write and
    // read request.
    ASSERT_TRUE(controller.EnableI2C(true));
    boardio::BrightnessSensor sensor(&controller);
    for (const Case& test : cases) {
        {
            std::lock_guard<std::mutex> reply_guard(reply_lock);
            reply = test.reply;
        }
        // The byte printed tells which case failed.
        EXPECT_EQ(sensor.ReadLevel(), test.level) << "reply byte 1: " << test.reply[1];
    }
    EXPECT_EQ(scripted.Requests()[1], ReportBytes({0x02, 0xC2, 0xA8, 0x00}));
    EXPECT_EQ(scripted.Requests()[2], ReportBytes({0x03, 0x02, 0xA9}));
}

}  // namespace
}  // namespace velt::test
