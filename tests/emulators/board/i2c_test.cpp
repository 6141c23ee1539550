// The board's I2C function as a host sees it: transfers in, answers out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_model.h"
#include "test_support/report_bytes.h"

namespace velt::vboard {
namespace {

using velt::test::ReportArray;
using velt::test::ReportBytes;

// Each test gets a fresh board with its I2C function switched on by report 0x01 with 1; report
// 0x01 with 0 switches it off again, as FunctionOffFailsEveryTransfer shows.
class I2c : public ::testing::Test {
protected:
    explicit I2c(BoardType type = BoardType::k331A) : board_(type) {
        board_.Receive(1, ReportBytes({0x01, 1}));
    }

    // One request; the board answers each with exactly one report.
    InputReport Transfer(std::initializer_list<int> request) {
        const auto answers = board_.Receive(1, ReportBytes(request));
        EXPECT_EQ(answers.size(), 1u);
        // Returning a zeroed report when no answer came keeps the callers' indexing in range after
        // the failed expectation.
        return answers.empty() ? InputReport{} : answers[0];
    }

    // The host's EEPROM read: set the address, then read `count` bytes.
    std::vector<int> ReadEeprom(int address, int count) {
        // A write with a start but no stop sets the EEPROM's address pointer. The answer echoes
        // the request id and the byte count 2, for the device address and the pointer.
        EXPECT_EQ(Transfer({0x02, 0x82, 0xA0, address}), ReportArray({0x02, 2}));
        const InputReport answer = Transfer({0x03, count, 0xA1});
        EXPECT_EQ(answer[0], 0x03);
        EXPECT_EQ(answer[1], count);
        // Data follows the id and the count, so `count` bytes from index 2 onward are the cells
        // read.
        return std::vector<int>(answer.begin() + 2, answer.begin() + 2 + count);
    }

    BoardModel board_;
};

// A failed transfer answers with the request's id and 0x80 in byte 1 in place of the byte count.
// The cases show that counts of 1 to 6 are allowed, that 0xA0 is the EEPROM's write address and
// 0xA1 its read address, and that a write without a start needs an earlier write left open.
TEST_F(I2c, FailedTransfersSetBit7) {
    struct Case {
        const char* what;
        std::vector<int> request;
    };
    const Case cases[] = {
        {"write to an absent device (memory device 2)", {0x02, 0xC2, 0xA2, 0x00}},
        {"read from an absent device", {0x03, 0x01, 0xA3}},
        {"write without a byte count", {0x02, 0xC0, 0xA0}},
        {"write of 7 bytes", {0x02, 0xC7, 0xA0, 0, 0, 0, 0, 0}},
        {"read of 0 bytes", {0x03, 0x00, 0xA1}},
        {"read of 7 bytes", {0x03, 0x07, 0xA1}},
        {"write to a read address", {0x02, 0xC2, 0xA1, 0x00}},
        {"read from a write address", {0x03, 0x01, 0xA0}},
        {"write without start and nothing addressed", {0x02, 0x42, 0x00, 0x00}},
        {"chip register beyond the last", {0x02, 0xC3, 0xC0, 0x12, 0x01}},
        {"chip reset with the wrong bytes", {0x02, 0xC3, 0x06, 0xA5, 0x00}},
        {"chip reset address read", {0x03, 0x01, 0x07}},
        {"converter register other than 0", {0x02, 0xC2, 0xA8, 0x01}},
        {"write into the converter register", {0x02, 0xC3, 0xA8, 0x00, 0x12}},
    };
    for (const auto& c : cases) {
        // Requests are padded with zeros to the 8 bytes of a pipe 1 report.
        std::vector<uint8_t> report(8, 0);
        std::copy(c.request.begin(), c.request.end(), report.begin());
        const auto answers = board_.Receive(1, report);
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0][0], c.request[0]) << c.what;
        EXPECT_EQ(answers[0][1], 0x80) << c.what;
    }
}

TEST_F(I2c, FunctionOffFailsEveryTransfer) {
    board_.Receive(1, ReportBytes({0x01, 0}));
    EXPECT_FALSE(board_.State().i2c_on);
    // While the function is off, even a well-formed EEPROM write fails.
    EXPECT_EQ(Transfer({0x02, 0x82, 0xA0, 0x80}), ReportArray({0x02, 0x80}));
    EXPECT_EQ(Transfer({0x03, 0x02, 0xA1}), ReportArray({0x03, 0x80}));
    board_.Receive(1, ReportBytes({0x01, 1}));
    EXPECT_TRUE(board_.State().i2c_on);
    EXPECT_EQ(Transfer({0x02, 0x82, 0xA0, 0x80}), ReportArray({0x02, 0x02}));
}

TEST_F(I2c, EepromHoldsTheBoardDescription) {
    // On a 331A the two cells at 0x80 read 0x33 and 0x1A; TypeBytesFollowTheBoardType shows that
    // the second of them follows the board type.
    EXPECT_EQ(ReadEeprom(0x80, 2), (std::vector<int>{0x33, 0x1A}));
    EXPECT_EQ(ReadEeprom(0x65, 2), (std::vector<int>{0x01, 0x01}));  // flags 0x0101 ...
    EXPECT_EQ(ReadEeprom(0x90, 2), (std::vector<int>{0x00, 0x00}));  // ... and no high flags
    const auto range1 = ReadEeprom(0x7B, 2);
    const auto range2 = ReadEeprom(0x69, 2);
    // In each range the second byte is at least the first, and the first is nonzero.
    EXPECT_GE(range1[1], range1[0]);
    EXPECT_GT(range1[0], 0);
    EXPECT_GE(range2[1], range2[0]);
    EXPECT_GT(range2[0], 0);
    const auto date = ReadEeprom(0x83, 3);
    for (const int number : date) {
        EXPECT_LT(number, 100) << "the host writes a date text only for numbers below 100";
    }
    // Unprogrammed cells read 0xFF, as the page-write test shows for cell 0x08, so this cell must
    // hold a set value.
    EXPECT_NE(ReadEeprom(0x7F, 1)[0], 0xFF) << "layout level";
}

TEST(I2cEeprom, TypeBytesFollowTheBoardType) {
    for (const auto& [type, t1] : {std::pair{BoardType::k3302, 0x02}, {BoardType::k331A, 0x1A}}) {
        BoardModel board(type);
        board.Receive(1, ReportBytes({0x01, 1}));
        // This sets the pointer to 0x80; the next request reads two bytes from there.
        board.Receive(1, ReportBytes({0x02, 0x82, 0xA0, 0x80}));
        EXPECT_EQ(board.Receive(1, ReportBytes({0x03, 2, 0xA1})),
                  std::vector<InputReport>{ReportArray({0x03, 2, 0x33, t1})});
    }
}

TEST_F(I2c, EepromReadsRunOnAndWrapAtTheEnd) {
    const uint8_t last[] = {0x5A};
    // ProgramEeprom writes cells directly, without any I2C transfer.
    ASSERT_TRUE(board_.ProgramEeprom(0xFF, last));
    // Reading two bytes from 0xFF returns 0x5A and then cell 0x00, which is unprogrammed.
    EXPECT_EQ(ReadEeprom(0xFF, 2), (std::vector<int>{0x5A, 0xFF}));
    EXPECT_EQ(Transfer({0x03, 1, 0xA1}), ReportArray({0x03, 1, 0xFF}))
        << "the pointer stays where the last read ended (0x01)";
}

TEST_F(I2c, EepromWritesRollOverWithinTheirPage) {
    // Count 5 covers the device address, the pointer 0x06 and three data bytes. Writes stay inside
    // the eight-byte page 0x00..0x07, so the third data byte lands at 0x00 and cell 0x08 stays
    // untouched.
    EXPECT_EQ(Transfer({0x02, 0xC5, 0xA0, 0x06, 0x11, 0x22, 0x33}), ReportArray({0x02, 5}));
    EXPECT_EQ(board_.EepromCells()[0x06], 0x11);
    EXPECT_EQ(board_.EepromCells()[0x07], 0x22);
    EXPECT_EQ(board_.EepromCells()[0x00], 0x33) << "page 0x00..0x07 wraps";
    EXPECT_EQ(board_.EepromCells()[0x08], 0xFF);
}

TEST_F(I2c, WriteWithoutStopIsContinuedByTheNextWrite) {
    // In the cases here, bit 7 of the second byte asks for a start and bit 6 for a stop. This
    // write has no stop, so the EEPROM stays addressed.
    EXPECT_EQ(Transfer({0x02, 0x82, 0xA0, 0x10}), ReportArray({0x02, 2}));
    // With no start, 0x42 makes its two bytes data for the open write, stored at 0x10 and 0x11.
    EXPECT_EQ(Transfer({0x02, 0x42, 0x55, 0x66}), ReportArray({0x02, 2}));
    EXPECT_EQ(board_.EepromCells()[0x10], 0x55);
    EXPECT_EQ(board_.EepromCells()[0x11], 0x66);
    // After a stop no device is addressed, so a write without a start fails.
    EXPECT_EQ(Transfer({0x02, 0x41, 0x77}), ReportArray({0x02, 0x80})) << "the stop ended it";
}

TEST_F(I2c, ProgramRefusesBytesPastTheEnd) {
    const uint8_t two[] = {1, 2};
    // A block that would run past cell 0xFF is refused whole, and cell 0xFF is left unchanged.
    EXPECT_FALSE(board_.ProgramEeprom(0xFF, two));
    EXPECT_EQ(board_.EepromCells()[0xFF], 0xFF);
    EXPECT_TRUE(board_.ProgramEeprom(0xFE, two));
    EXPECT_EQ(board_.EepromCells()[0xFF], 2);
}

TEST_F(I2c, ChipTakesTheHostsInitAndChannelLevels) {
    // Reset, Init(2, 0), SetChannel(0, 128): the host's sequence.
    const std::vector<std::vector<int>> writes = {
        {0x02, 0xC3, 0x06, 0xA5, 0x5A}, {0x02, 0xC3, 0xC0, 0x00, 0x0F},
        {0x02, 0xC3, 0xC0, 0x0C, 0x02}, {0x02, 0xC3, 0xC0, 0x0D, 0x00},
        {0x02, 0xC3, 0xC0, 0x02, 0x80},
    };
    for (const auto& w : writes) {
        std::vector<uint8_t> report(8, 0);
        std::copy(w.begin(), w.end(), report.begin());
        EXPECT_EQ(board_.Receive(1, report), std::vector<InputReport>{ReportArray({0x02, 3})});
    }
    // Register 0x02 holds channel 0, so the last write sets channel 0 to 128.
    EXPECT_EQ(board_.State().chip_channels, (std::array<uint8_t, 8>{128, 0, 0, 0, 0, 0, 0, 0}));
    // Registers read back through the chip's read address.
    EXPECT_EQ(Transfer({0x02, 0x82, 0xC0, 0x0C}), ReportArray({0x02, 2}));
    EXPECT_EQ(Transfer({0x03, 1, 0xC1}), ReportArray({0x03, 1, 0x02}));
    EXPECT_EQ(Transfer({0x02, 0x82, 0xC0, 0x00}), ReportArray({0x02, 2}));
    EXPECT_EQ(Transfer({0x03, 1, 0xC1}), ReportArray({0x03, 1, 0x0F}));
}

TEST_F(I2c, ChipAutoIncrementFillsSeveralChannels) {
    // Bit 7 of the register byte turns on auto-increment. Channel 0 sits at register 2, so
    // register 7 is channel 5, and the three bytes fill channels 5, 6 and 7.
    EXPECT_EQ(Transfer({0x02, 0xC5, 0xC0, 0x80 | 0x07, 10, 20, 30}), ReportArray({0x02, 5}));
    EXPECT_EQ(board_.State().chip_channels, (std::array<uint8_t, 8>{0, 0, 0, 0, 0, 10, 20, 30}));
    // Without the flag every byte lands in the one register.
    EXPECT_EQ(Transfer({0x02, 0xC4, 0xC0, 0x02, 1, 2}), ReportArray({0x02, 4}));
    EXPECT_EQ(board_.State().chip_channels[0], 2);
    EXPECT_EQ(board_.State().chip_channels[1], 0);
}

TEST_F(I2c, ChipResetRestoresPowerUpRegisters) {
    Transfer({0x02, 0xC3, 0xC0, 0x02, 0x80});
    Transfer({0x02, 0xC3, 0xC0, 0x00, 0x0F});
    // The reset needs 0xA5 and then 0x5A at address 0x06; this first half is left open, with no
    // stop.
    Transfer({0x02, 0x82, 0x06, 0xA5});
    EXPECT_EQ(board_.State().chip_channels[0], 0x80) << "no reset before the whole sequence";
    // The continuation brings 0x5A and a stop, which completes the sequence; the answer counts the
    // one byte.
    EXPECT_EQ(Transfer({0x02, 0x41, 0x5A}), ReportArray({0x02, 1}));
    EXPECT_EQ(board_.State().chip_channels[0], 0);
    Transfer({0x02, 0x82, 0xC0, 0x00});
    EXPECT_EQ(Transfer({0x03, 1, 0xC1}), ReportArray({0x03, 1, 0x91}))
        << "mode register 0 at power-up";
}

// The upper nibble carries bits a reader must mask; a reader that does not
// would read every value above 4095.
TEST_F(I2c, ConverterReadsTwelveBitsBelowSetStatusBits) {
    for (const uint16_t raw : {0x000, 0x456, 0xFFF}) {
        board_.SetBrightness(raw);
        // This selects the converter's register 0, then reads two bytes from 0xA9. For raw 0x456
        // the answer is 0xF4 and then 0x56.
        EXPECT_EQ(Transfer({0x02, 0xC2, 0xA8, 0x00}), ReportArray({0x02, 2}));
        const InputReport answer = Transfer({0x03, 0x02, 0xA9});
        EXPECT_EQ(answer, ReportArray({0x03, 0x02, 0xF0 | raw >> 8, raw & 0xFF})) << raw;
    }
}

}  // namespace
}  // namespace velt::vboard
