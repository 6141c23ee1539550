// Request and reply on a board with a real board's timing while keys change:
// the brightness converter is read through I2C while the key matrix reader
// waits for key reports on the same pipe.

#include <chrono>
#include <sstream>
#include <thread>

#include "board_fixtures.h"
#include "boardio/brightness_sensor.h"
#include "test_support/report_bytes.h"

namespace velt::test {
namespace {

using namespace std::chrono_literals;

// A "331A" board as it behaves on USB: one input report per 1 ms interrupt
// interval, and an I2C reply only once the transfer on the 100 kHz bus is
// done. Every converter read makes a key change that the board reports while
// the read is on the bus, so a key report group always lands inside the
// exchange. The converter's high byte carries bits above the 12-bit reading,
// as a real one's does.
class TimedBoardModel {
public:
    explicit TimedBoardModel(FakeBoard& board)
        : board_(board),
          scripted_(board, [this](const Report& request) { return Answer(request); }) {}

    void SetLevel(int level) { level_.store(level); }
    // Key changes made so far (switch 5 toggles with each).
    int KeyChanges() const { return key_changes_.load(); }

private:
    static constexpr auto kUsbInterval = 1ms;
    // Address, register and data bytes with their acknowledge bits at 100 kHz,
    // plus the USB round trip of the request.
    static constexpr auto kI2CTransfer = 3ms;

    std::vector<Report> Answer(const Report& request) {
        switch (request[0]) {
            case 0x19:
                SendKeyGroup();
                break;
            case 0x02:
                std::this_thread::sleep_for(kI2CTransfer);
                Send({0x02, static_cast<std::uint8_t>(request[1] & 0x07)});
                break;
            case 0x03:
                key_changes_.fetch_add(1);
                SendKeyGroup();
                std::this_thread::sleep_for(kI2CTransfer - 2 * kUsbInterval);
                Send({0x03, request[1], static_cast<std::uint8_t>(0xA0 | (level_.load() >> 8)),
                      static_cast<std::uint8_t>(level_.load() & 0xFF)});
                break;
            default:
                break;
        }
        return {};
    }

    // Narrow mode: rows 4..7, then rows 0..3, which ends the group.
    void SendKeyGroup() {
        Send({0x1A});
        const auto closed = static_cast<std::uint8_t>(key_changes_.load() % 2 == 1 ? 0x10 : 0x00);
        Send({0x19, closed});
    }

    void Send(std::initializer_list<int> bytes) {
        std::this_thread::sleep_for(kUsbInterval);
        board_.Send(1, ReportBytes(bytes));
    }

    FakeBoard& board_;
    std::atomic<int> level_{0};
    std::atomic<int> key_changes_{0};
    ScriptedBoard scripted_;  // last: its thread calls Answer
};

class ExchangeTimingTest : public FakeBoardTest {
protected:
    // Outlives the reader, which TearDown stops.
    SwitchRecorder switches_;
};

TEST_F(ExchangeTimingTest, EveryReplyReachesItsOwnRequestWhileKeysChange) {
    FakeBoard& board = AddBoard("0000AB01", 0x03EA);
    auto& controller = OpenController(board);
    TimedBoardModel model(board);
    ASSERT_TRUE(controller.EnableKeyMatrix(true, &SwitchRecorder::Callback, &switches_, false));
    ASSERT_TRUE(switches_.WaitForCall({0, 0}));  // the complete report at start is in
    const std::size_t start_calls = switches_.Calls().size();
    ASSERT_TRUE(controller.EnableI2C(true));

    // A read every 100 ms, each with its own level, for 7 s.
    constexpr int kReads = 70;
    boardio::BrightnessSensor sensor(&controller);
    std::ostringstream wrong;
    int failures = 0;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) {
        const int level = (17 + i * 389) % 4096;
        model.SetLevel(level);
        const int read = sensor.ReadLevel();
        if (read != level) {
            ++failures;
            wrong << " read " << i << ": " << read << " for " << level << ";";
        }
        next += 100ms;
        std::this_thread::sleep_until(next);
    }
    EXPECT_EQ(failures, 0) << wrong.str();

    // Every key change reached the reader, in order, none twice.
    ASSERT_EQ(model.KeyChanges(), kReads);
    ASSERT_TRUE(switches_.WaitFor(start_calls + kReads));
    const auto calls = switches_.Calls();
    std::vector<SwitchRecorder::Call> changes(calls.begin() + static_cast<long>(start_calls),
                                              calls.end());
    std::vector<SwitchRecorder::Call> expected;
    for (int i = 1; i <= kReads; ++i) {
        expected.push_back({5, i % 2});
    }
    EXPECT_EQ(changes, expected);
}

}  // namespace
}  // namespace velt::test
