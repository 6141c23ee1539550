// What the panel shows, worked out from the board model's own outputs as a
// host sets them with reports.
#include "panel_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "board_model.h"
#include "event_loop.h"
#include "test_support/report_bytes.h"

namespace velt::vboard {
namespace {

using velt::test::ReportBytes;

void WritePorts(BoardModel& board, int p0, int p1) {
    board.Receive(0, ReportBytes({0x00, p0, p1, 0xFF, 0xFF}, 5));
}

// An I2C write with start and stop, as the host's chip calls send it; true
// when the board acknowledged it.
bool ChipWrite(BoardModel& board, int address, int b1, int b2) {
    const auto answer = board.Receive(1, ReportBytes({0x02, 0xC3, address, b1, b2}));
    return answer.size() == 1 && (answer[0][1] & 0x80) == 0;
}

std::vector<int> LitLamps(const PanelView& view) {
    std::vector<int> lit;
    for (int lamp = 1; lamp <= PanelView::kLamps; ++lamp) {
        if (view.lamps[lamp - 1]) {
            lit.push_back(lamp);
        }
    }
    return lit;
}

TEST(PanelView3302, LampsDisplayAndKeyLightFollowPort1DrivenLow) {
    struct Case {
        int port1;
        std::vector<int> lamps;
        bool display;
        int key_light;
    };
    const Case cases[] = {
        {0xFF, {}, false, 0},
        {0xFE, {1}, false, 0},
        {0xFB, {3}, false, 0},
        {0xE0, {1, 2, 3, 4, 5}, false, 0},
        {0xBF, {}, false, 255},
        {0x7F, {}, true, 0},
        {0x00, {1, 2, 3, 4, 5}, true, 255},  // bit 5 drives nothing of the panel
    };
    for (const auto& c : cases) {
        BoardModel board(BoardType::k3302);
        WritePorts(board, 0x00, c.port1);  // port 0 is not the panel's on a 3302
        const PanelView view = PanelViewOf(board, true);
        EXPECT_EQ(LitLamps(view), c.lamps) << std::hex << c.port1;
        EXPECT_EQ(view.display_on, c.display) << std::hex << c.port1;
        EXPECT_EQ(view.key_light, c.key_light) << std::hex << c.port1;
    }
}

TEST(PanelView331A, LampsFollowTheirMatrixLedsWhileTheMatrixIsOn) {
    struct Case {
        int matrix_led;  // the LED the host switches on
        std::vector<int> lamps;
    };
    // Lamps 3 and 4 sit on matrix LEDs 4 and 3; lamps 6..10 on LEDs 9..13.
    const Case cases[] = {
        {1, {1}}, {2, {2}}, {3, {4}},   {4, {3}}, {5, {5}},  {6, {}},
        {8, {}},  {9, {6}}, {13, {10}}, {14, {}}, {256, {}},
    };
    for (const auto& c : cases) {
        BoardModel board(BoardType::k331A);
        const int row = (c.matrix_led - 1) % 8;
        const int column = (c.matrix_led - 1) / 8;
        std::vector<int> bytes = {0x15, row, 0, 0, 0, 0};
        bytes[2 + column / 8] = 1 << (column % 8);
        board.Receive(1, ReportBytes({bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]}));
        EXPECT_TRUE(LitLamps(PanelViewOf(board, true)).empty())
            << "LED " << c.matrix_led << " shown while the matrix is off";
        board.Receive(1, ReportBytes({0x14, 1}));
        EXPECT_EQ(LitLamps(PanelViewOf(board, true)), c.lamps) << "LED " << c.matrix_led;
    }
}

TEST(PanelView331A, DisplayIsPort0Pin5DrivenLow) {
    BoardModel board(BoardType::k331A);
    WritePorts(board, 0xFF, 0x00);  // port 1 means nothing on a 331A
    PanelView view = PanelViewOf(board, true);
    EXPECT_FALSE(view.display_on);
    EXPECT_EQ(LitLamps(view), std::vector<int>{});
    EXPECT_EQ(view.key_light, 0);
    WritePorts(board, 0xDF, 0xFF);
    EXPECT_TRUE(PanelViewOf(board, true).display_on);
}

// The key light is what the chip drives out, not the level register: a
// level written before the host has woken the chip and set its driver
// stays dark.
TEST(PanelView331A, KeyLightIsTheChipsChannel0Output) {
    BoardModel board(BoardType::k331A);
    board.Receive(1, ReportBytes({0x01, 1}));
    ASSERT_TRUE(ChipWrite(board, 0x06, 0xA5, 0x5A));
    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x02, 50));
    EXPECT_EQ(board.State().chip_channels[0], 50);
    EXPECT_EQ(PanelViewOf(board, true).key_light, 0) << "drivers off after reset";

    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x0C, 0x02));  // channel 0: its own level
    EXPECT_EQ(PanelViewOf(board, true).key_light, 0) << "the oscillator still sleeps";
    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x00, 0x0F));
    EXPECT_EQ(PanelViewOf(board, true).key_light, 50);
    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x02, 200));
    EXPECT_EQ(PanelViewOf(board, true).key_light, 200);

    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x0A, 0x80));  // group dimming to half
    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x0C, 0x03));
    EXPECT_EQ(PanelViewOf(board, true).key_light, 200 * 0x80 / 255);
    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x0C, 0x01));
    EXPECT_EQ(PanelViewOf(board, true).key_light, 255) << "driver fully on";
    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x0C, 0x08));  // channel 1 on, channel 0 off
    EXPECT_EQ(PanelViewOf(board, true).key_light, 0);

    ASSERT_TRUE(ChipWrite(board, 0xC0, 0x0C, 0x02));
    ASSERT_TRUE(ChipWrite(board, 0x06, 0xA5, 0x5A));
    EXPECT_EQ(PanelViewOf(board, true).key_light, 0) << "a chip reset darkens the keys";
}

TEST(PanelView, PowerUpDarkensEverythingButKeepsHeldKeysAndTheSensor) {
    BoardModel board(BoardType::k3302);
    WritePorts(board, 0xFF, 0x00);
    board.Press(5);
    board.SetBrightness(1234);
    board.PowerUp();
    const PanelView view = PanelViewOf(board, false);
    EXPECT_FALSE(view.plugged);
    EXPECT_EQ(LitLamps(view), std::vector<int>{});
    EXPECT_FALSE(view.display_on);
    EXPECT_EQ(view.key_light, 0);
    EXPECT_EQ(view.keys_down, std::vector<int>{5});
    EXPECT_EQ(view.brightness, 1234);
}

TEST(EventLoopPost, WorkFromOtherThreadsRunsOnTheLoopInOrder) {
    EventLoop loop;
    ASSERT_TRUE(loop.Valid());
    std::vector<int> order;  // touched only on the loop's thread
    std::atomic<bool> off_loop{false};
    const auto loop_thread = std::this_thread::get_id();
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            loop.Post([&, i] {
                off_loop = off_loop || std::this_thread::get_id() != loop_thread;
                order.push_back(i);
            });
        }
        loop.Post([&] { loop.Stop(); });
    });
    EXPECT_TRUE(loop.Run());
    poster.join();
    EXPECT_FALSE(off_loop);
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

}  // namespace
}  // namespace velt::vboard
