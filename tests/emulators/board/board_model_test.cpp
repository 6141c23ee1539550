// Ports, LED matrix, report checking and power-up of the board model.
#include "board_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "state_json.h"
#include "test_support/report_bytes.h"

namespace velt::vboard {
namespace {

using velt::test::ReportArray;
using velt::test::ReportBytes;

// Asks for the pins with report id 0xFF on pipe 1; the answer, as the tests below expect, is 0xFF
// followed by the four port bytes.
std::vector<InputReport> ReadPorts(BoardModel& board) {
    return board.Receive(1, ReportBytes({0xFF}));
}

// A port write is report id 0x00 on pipe 0 followed by four port bytes, and it gets no answer.
TEST(BoardPorts, PinsAreHighAfterPowerUpAndFollowThePortWrite) {
    BoardModel board(BoardType::k3302);
    EXPECT_EQ(ReadPorts(board),
              std::vector<InputReport>{ReportArray({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})});
    const uint8_t write[] = {0x00, 0x12, 0x34, 0x56, 0x78};
    EXPECT_TRUE(board.Receive(0, write).empty()) << "the port write is not answered";
    EXPECT_EQ(ReadPorts(board),
              std::vector<InputReport>{ReportArray({0xFF, 0x12, 0x34, 0x56, 0x78})});
    // State() holds the four port bytes without the leading id.
    EXPECT_EQ(board.State().ports, (std::array<uint8_t, 4>{0x12, 0x34, 0x56, 0x78}));
}

TEST(BoardReports, MalformedAndUnknownReportsAreIgnored) {
    struct Case {
        const char* what;
        int pipe;
        std::vector<uint8_t> report;
    };
    // Each case differs from an accepted report only in length, id, pipe or range: a port write
    // needs exactly 5 bytes on pipe 0, a port request exactly 8 bytes on pipe 1, and LED rows run
    // 0 to 7.
    const Case cases[] = {
        {"port write of 8 bytes", 0, {0x00, 1, 2, 3, 4, 0, 0, 0}},
        {"port write of 4 bytes", 0, {0x00, 1, 2, 3}},
        {"pipe 0 report with id 1", 0, {0x01, 1, 2, 3, 4}},
        {"port request of 7 bytes", 1, {0xFF, 0, 0, 0, 0, 0, 0}},
        {"port request of 9 bytes", 1, {0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"port write on pipe 1", 1, {0x00, 1, 2, 3, 4}},
        {"empty report", 1, {}},
        {"unknown id 0x04", 1, ReportBytes({0x04, 1})},
        {"unknown id 0x0C", 1, ReportBytes({0x0C, 1})},
        {"id 0x1A from the host", 1, ReportBytes({0x1A, 1})},
        {"I2C enable of 5 bytes", 1, {0x01, 1, 0, 0, 0}},
        {"LED row 8", 1, ReportBytes({0x15, 8, 1, 1, 1, 1})},
        {"pipe 2", 2, ReportBytes({0xFF})},
    };
    for (const auto& c : cases) {
        BoardModel board(BoardType::k331A);
        // A fresh board per case takes one accepted report first, so each case starts from a board
        // that has already handled input.
        board.Receive(1, ReportBytes({0x18, 1}));
        // Comparing the JSON text compares every field of the state at once.
        const std::string before = StateJson(board.State());
        EXPECT_TRUE(board.Receive(c.pipe, c.report).empty()) << c.what;
        EXPECT_EQ(StateJson(board.State()), before) << c.what;
    }
}

TEST(BoardLedMatrix, RowsAreLatchedAndKeptAcrossOnAndOff) {
    BoardModel board(BoardType::k331A);
    // Report 0x15 latches one row: its number, then four column bytes; here row 0 gets 0x02 in its
    // first byte.
    EXPECT_TRUE(board.Receive(1, ReportBytes({0x15, 0, 0x02, 0, 0, 0})).empty());
    EXPECT_TRUE(board.Receive(1, ReportBytes({0x15, 7, 0, 0, 0, 0x80})).empty());
    // Latching rows does not switch the matrix on; report 0x14 with 1 or 0 does.
    EXPECT_FALSE(board.State().matrix_on);
    board.Receive(1, ReportBytes({0x14, 1}));
    auto state = board.State();
    EXPECT_TRUE(state.matrix_on);
    EXPECT_EQ(state.matrix_rows[0], (std::array<uint8_t, 4>{0x02, 0, 0, 0}));
    EXPECT_EQ(state.matrix_rows[7], (std::array<uint8_t, 4>{0, 0, 0, 0x80}));
    // Rows never written stay all zero.
    EXPECT_EQ(state.matrix_rows[3], (std::array<uint8_t, 4>{}));
    board.Receive(1, ReportBytes({0x14, 0}));
    state = board.State();
    EXPECT_FALSE(state.matrix_on);
    // Switching off keeps the latched rows.
    EXPECT_EQ(state.matrix_rows[7][3], 0x80);
}

TEST(BoardPowerUp, ResetsWhatTheHostSetAndKeepsTheOutsideWorld) {
    BoardModel board(BoardType::k331A);
    const uint8_t ports[] = {0x00, 0, 0, 0, 0};
    board.Receive(0, ports);
    board.Receive(1, ReportBytes({0x14, 1}));
    board.Receive(1, ReportBytes({0x15, 2, 1, 2, 3, 4}));
    board.Receive(1, ReportBytes({0x18, 2}));
    board.Receive(1, ReportBytes({0x01, 1}));
    board.Receive(1, ReportBytes({0x02, 0xC3, 0xC0, 0x09, 0x40}));
    const uint8_t cell[] = {0x42};
    board.ProgramEeprom(0x10, cell);
    board.SetBrightness(0x123);
    board.Press(12);

    // After this the host-set state is back to power-up values while keys_down still holds 12 and
    // the EEPROM keeps its cell.
    board.PowerUp();
    EXPECT_EQ(StateJson(board.State()),
              "{\"ports\":[255,255,255,255],\"matrix_on\":false,"
              "\"matrix_rows\":[[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],"
              "[0,0,0,0],[0,0,0,0]],\"i2c_on\":false,\"chip_channels\":[0,0,0,0,0,0,0,0],"
              "\"key_mode\":0,\"keys_down\":[12]}");
    EXPECT_EQ(board.EepromCells()[0x10], 0x42);
    // PowerUp left i2c_on false, so the bus must be enabled again before the read whose answer
    // ends in 0xF1 0x23, showing that the brightness set before PowerUp is still in place.
    board.Receive(1, ReportBytes({0x01, 1}));
    board.Receive(1, ReportBytes({0x02, 0xC2, 0xA8, 0x00}));
    EXPECT_EQ(board.Receive(1, ReportBytes({0x03, 2, 0xA9})),
              std::vector<InputReport>{ReportArray({0x03, 2, 0xF1, 0x23})});
}

TEST(BoardStateJson, ListsEveryFieldInOrder) {
    BoardState state;
    state.ports = {1, 2, 3, 255};
    state.matrix_on = true;
    state.matrix_rows[1] = {9, 8, 7, 6};
    state.i2c_on = true;
    state.chip_channels = {255, 1, 0, 0, 0, 0, 0, 7};
    state.key_mode = 2;
    state.keys_down = {1, 64, 128};
    // Field order is fixed, arrays are written as plain numbers and the text has no spaces.
    EXPECT_EQ(StateJson(state),
              "{\"ports\":[1,2,3,255],\"matrix_on\":true,"
              "\"matrix_rows\":[[0,0,0,0],[9,8,7,6],[0,0,0,0],[0,0,0,0],[0,0,0,0],[0,0,0,0],"
              "[0,0,0,0],[0,0,0,0]],\"i2c_on\":true,\"chip_channels\":[255,1,0,0,0,0,0,7],"
              "\"key_mode\":2,\"keys_down\":[1,64,128]}");
}

}  // namespace
}  // namespace velt::vboard
