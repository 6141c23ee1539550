/*
 * Checks how a KeyMatrix turns switch numbers 1 to 128 into eight rows of 16 lines for each board
 * type. That includes the 3302's two encoder groups and the plain lines that share their numbers.
 * It also checks which report groups a press or a release sends in each key mode. Press and
 * Release return those reports, while Rows and KeysDown show the matrix itself. The last test
 * drives the same matrix through a BoardModel, where report 0x18 sets the mode and 0x19 asks for
 * the current group.
 */
#include "key_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "board_model.h"
#include "test_support/report_bytes.h"

namespace velt::vboard {
namespace {

using velt::test::ReportArray;
using velt::test::ReportBytes;

// One switch pressed alone: the row and the line bits it must light, and whether the plain line of
// that number is meant rather than the key.
struct Wiring {
    BoardType type;
    int key;
    int row;
    uint16_t bits;
    bool plain = false;
};

TEST(KeyMatrixWiring, EachKeyAloneLightsItsLines) {
    // In plain wiring, key n from 1 to 64 lands on row (n-1)/8 at bit (n-1)%8. From 65 on, the
    // same rule uses n-64 and adds eight to the bit. For key 70: 70-65 = 5, so row 0, bit 5 + 8 =
    // 13, which is 0x2000.
    const Wiring cases[] = {
        // Plain wiring: low bytes for 1..64, high bytes for 65..128.
        {BoardType::k331A, 1, 0, 0x0001},
        {BoardType::k331A, 8, 0, 0x0080},
        {BoardType::k331A, 9, 1, 0x0001},
        {BoardType::k331A, 57, 7, 0x0001},
        {BoardType::k331A, 63, 7, 0x0040},
        {BoardType::k331A, 64, 7, 0x0080},
        {BoardType::k331A, 65, 0, 0x0100},
        {BoardType::k331A, 70, 0, 0x2000},
        {BoardType::k331A, 73, 1, 0x0100},
        {BoardType::k331A, 128, 7, 0x8000},
        // "3302": 57..63 as codes 1..7 on row 7 bits 0..2, 64..70 as codes
        // 1..7 on bits 3..5; everything else plain.
        {BoardType::k3302, 1, 0, 0x0001},
        {BoardType::k3302, 56, 6, 0x0080},
        {BoardType::k3302, 57, 7, 0x0001},
        {BoardType::k3302, 59, 7, 0x0003},
        {BoardType::k3302, 63, 7, 0x0007},
        {BoardType::k3302, 64, 7, 0x0008},
        {BoardType::k3302, 65, 7, 0x0010},
        {BoardType::k3302, 68, 7, 0x0028},
        {BoardType::k3302, 70, 7, 0x0038},
        {BoardType::k3302, 71, 0, 0x4000},
        {BoardType::k3302, 128, 7, 0x8000},
        // The plain lines that share their numbers with encoder keys.
        {BoardType::k3302, 63, 7, 0x0040, true},
        {BoardType::k3302, 64, 7, 0x0080, true},
        {BoardType::k3302, 65, 0, 0x0100, true},
        {BoardType::k3302, 70, 0, 0x2000, true},
        // Elsewhere a plain key is the key of its number.
        {BoardType::k3302, 5, 0, 0x0010, true},
        {BoardType::k331A, 63, 7, 0x0040, true},
        {BoardType::k331A, 57, 7, 0x0001, true},
    };
    // A fresh matrix for each case, together with the release check, shows that each key lights
    // only its own lines and leaves nothing set behind.
    for (const auto& c : cases) {
        KeyMatrix keys(c.type);
        keys.Press(c.key, c.plain);
        std::array<uint16_t, 8> expected{};
        expected[c.row] = c.bits;
        EXPECT_EQ(keys.Rows(), expected)
            << BoardTypeName(c.type) << " key " << c.key << (c.plain ? "p" : "");
        keys.Release(c.key, c.plain);
        EXPECT_EQ(keys.Rows(), (std::array<uint16_t, 8>{})) << "after release of " << c.key;
    }
}

TEST(KeyMatrixWiring, EncoderShowsTheHighestKeyHeldInItsGroup) {
    KeyMatrix keys(BoardType::k3302);
    keys.Press(58);  // code 2
    keys.Press(60);  // code 4
    keys.Press(66);  // code 3 of the other group
    // Group one shows code 4 in bits 0..2, and group two shows code 3 (66 is the third key after
    // 63) in bits 3..5.
    EXPECT_EQ(keys.Rows()[7], 0x0004 | (3 << 3));
    keys.Release(60);
    EXPECT_EQ(keys.Rows()[7], 0x0002 | (3 << 3));
    // KeysDown lists the held keys in ascending order, as the later tests also show.
    EXPECT_EQ(keys.KeysDown(), (std::vector<int>{58, 66}));
}

TEST(KeyMatrixWiring, PlainLinesAndEncoderKeysOfOneNumberAreTwoKeys) {
    KeyMatrix keys(BoardType::k3302);
    keys.Press(63);        // code 7 of the first group
    keys.Press(63, true);  // row 7 bit 6
    keys.Press(64, true);  // row 7 bit 7
    // 0x00C7 is encoder code 7 in bits 0..2 plus the plain lines at bits 6 and 7.
    EXPECT_EQ(keys.Rows()[7], 0x00C7);
    EXPECT_EQ(keys.KeysDown(), (std::vector<int>{63, 63, 64}));
    keys.Release(63);
    EXPECT_EQ(keys.Rows()[7], 0x00C0) << "the plain line stays held";

    for (int n = 57; n <= 62; ++n) {
        EXPECT_FALSE(KeyMatrix::HasKey(BoardType::k3302, n, true)) << n << ": an encoder line";
        EXPECT_TRUE(keys.Press(n, true).empty());
        EXPECT_TRUE(KeyMatrix::HasKey(BoardType::k331A, n, true)) << n;
    }
    EXPECT_EQ(keys.Rows()[7], 0x00C0);
}

// From the cases, report 0x19 carries the low bytes of rows 0..3 and 0x1A those of rows 4..7,
// while 0x1B and 0x1C carry the high bytes of rows 0..3 and 4..7. Mode 1 sends only 0x1A and 0x19.
// Key 17 is row 2 bit 0, so the byte for row 2 in 0x19 reads 0x01.
TEST(KeyMatrixGroups, ChangeSendsTheGroupOfTheMode) {
    struct Case {
        int mode;
        int key;
        std::vector<InputReport> group;
    };
    const Case cases[] = {
        {1, 17, {ReportArray({0x1A, 0, 0, 0, 0}), ReportArray({0x19, 0, 0, 0x01, 0})}},
        {1, 64, {ReportArray({0x1A, 0, 0, 0, 0x80}), ReportArray({0x19, 0, 0, 0, 0})}},
        {2,
         17,
         {ReportArray({0x1A, 0, 0, 0, 0}), ReportArray({0x1B, 0, 0, 0, 0}),
          ReportArray({0x1C, 0, 0, 0, 0}), ReportArray({0x19, 0, 0, 0x01, 0})}},
        {2,
         90,  // row 3 high byte, bit 1
         {ReportArray({0x1A, 0, 0, 0, 0}), ReportArray({0x1B, 0, 0, 0, 0x02}),
          ReportArray({0x1C, 0, 0, 0, 0}), ReportArray({0x19, 0, 0, 0, 0})}},
        {2,
         128,
         {ReportArray({0x1A, 0, 0, 0, 0}), ReportArray({0x1B, 0, 0, 0, 0}),
          ReportArray({0x1C, 0, 0, 0, 0x80}), ReportArray({0x19, 0, 0, 0, 0})}},
    };
    for (const auto& c : cases) {
        KeyMatrix keys(BoardType::k331A);
        ASSERT_TRUE(keys.SetMode(c.mode));
        EXPECT_EQ(keys.Press(c.key), c.group) << "mode " << c.mode << " key " << c.key;
        // The release group shows the key open again.
        const auto released = keys.Release(c.key);
        ASSERT_EQ(released.size(), c.group.size());
        for (const auto& report : released) {
            // Each release report has only its id set, with every data byte zero.
            EXPECT_EQ(report, ReportArray({report[0]})) << "mode " << c.mode << " key " << c.key;
        }
    }
}

// A change that the mode's reports cannot show sends nothing, yet the key still counts as held.
TEST(KeyMatrixGroups, ChangesTheReportsDoNotShowSendNothing) {
    struct Case {
        const char* what;
        BoardType type;
        int mode;
        std::vector<int> held;
        int key;
    };
    const Case cases[] = {
        {"mode 0", BoardType::k331A, 0, {}, 5},
        {"high byte in mode 1", BoardType::k331A, 1, {}, 100},
        {"key already held", BoardType::k331A, 1, {5}, 5},
        {"lower key of an encoder group", BoardType::k3302, 1, {60}, 58},
    };
    for (const auto& c : cases) {
        KeyMatrix keys(c.type);
        ASSERT_TRUE(keys.SetMode(c.mode));
        for (const int key : c.held) {
            keys.Press(key);
        }
        EXPECT_TRUE(keys.Press(c.key).empty()) << c.what;
        const auto down = keys.KeysDown();
        EXPECT_NE(std::find(down.begin(), down.end(), c.key), down.end())
            << c.what << ": the key is held all the same";
    }
}

TEST(KeyMatrixGroups, RefusesModesAboveTwoAndSwitchesOutsideOneTo128) {
    KeyMatrix keys(BoardType::k331A);
    ASSERT_TRUE(keys.SetMode(1));
    // A refused mode leaves the previous mode in place.
    EXPECT_FALSE(keys.SetMode(3));
    EXPECT_EQ(keys.Mode(), 1);
    EXPECT_TRUE(keys.Press(0).empty());
    EXPECT_TRUE(keys.Press(129).empty());
    EXPECT_TRUE(keys.KeysDown().empty());
}

TEST(KeyMatrixReports, RequestAnswersTheCurrentGroupOnlyWhileReporting) {
    BoardModel board(BoardType::k331A);
    board.Press(3);
    board.Press(72);
    // Reporting is off after power-up, so the request gets no answer.
    EXPECT_TRUE(board.Receive(1, ReportBytes({0x19})).empty()) << "reporting is off after power-up";

    // Setting a mode sends nothing back.
    EXPECT_TRUE(board.Receive(1, ReportBytes({0x18, 2})).empty());
    // Key 72 gives 72-65 = 7, row 0 bit 7 of the high byte, hence 0x80 in 0x1B; key 3 is 0x04 in
    // 0x19.
    EXPECT_EQ(board.Receive(1, ReportBytes({0x19})),
              (std::vector<InputReport>{
                  ReportArray({0x1A, 0, 0, 0, 0}), ReportArray({0x1B, 0x80, 0, 0, 0}),
                  ReportArray({0x1C, 0, 0, 0, 0}), ReportArray({0x19, 0x04, 0, 0, 0})}));

    board.Receive(1, ReportBytes({0x18, 1}));
    EXPECT_EQ(board.Receive(1, ReportBytes({0x19})),
              (std::vector<InputReport>{ReportArray({0x1A, 0, 0, 0, 0}),
                                        ReportArray({0x19, 0x04, 0, 0, 0})}));

    board.Receive(1, ReportBytes({0x18, 7}));  // not a mode: ignored
    EXPECT_EQ(board.State().key_mode, 1);

    board.Receive(1, ReportBytes({0x18, 0}));
    EXPECT_TRUE(board.Receive(1, ReportBytes({0x19})).empty());
    // In mode 0 a press is recorded as held but sends no reports.
    EXPECT_TRUE(board.Press(9).empty());
    EXPECT_EQ(board.State().keys_down, (std::vector<int>{3, 9, 72}));
}

}  // namespace
}  // namespace velt::vboard
