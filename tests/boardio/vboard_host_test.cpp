// The transport and the change detector against velt-vboard running as its
// own process: the protocol of the virtual board folder as the emulator
// speaks it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "boardio/controller_change_detector.h"
#include "boardio/hid_transport.h"
#include "test_support/blocking_call.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"

namespace velt::test {
namespace {

using namespace boardio;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr char kOldBoard[] = "0000082E";
constexpr char kNewBoard[] = "00001234";

// SetUp sets the transport's board folder to this test's own folder before velt-vboard starts, so
// the transport sees only the descriptors this emulator writes there; two boards are passed, so it
// waits for two descriptors.
class VboardProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELT_CDU_VBOARD_DIR", folder_.path().c_str(), 1);
        vboard_ = std::make_unique<VboardRunner>(
            folder_.path(), std::vector<std::string>{std::string("3302:") + kOldBoard,
                                                     std::string("331A:") + kNewBoard});
        // A missing banner line stops the test here, before any device call.
        ASSERT_TRUE(vboard_->Started());
        ASSERT_TRUE(WaitForDescriptors(folder_.path(), 2));
    }
    // Handles are closed before the runner is reset, because resetting it sends quit and takes the
    // boards away.
    void TearDown() override {
        CloseAllDevices();
        vboard_.reset();
    }

    static HidHandle HandleOf(const std::string& serial) {
        for (int i = 1; i <= DeviceCount(); ++i) {
            char16_t text[kSerialNumberChars] = {};
            SerialNumber(DeviceAt(i), text);
            if (std::u16string(text) == std::u16string(serial.begin(), serial.end())) {
                return DeviceAt(i);
            }
        }
        return nullptr;
    }

    // The report is padded with zeros or cut to 5 bytes on pipe 0 and 8 bytes on pipe 1, and the
    // whole length must be written; for example, {0xFF} on pipe 1 goes out as 0xFF followed by
    // seven zeros.
    static void Write(HidHandle handle, std::uint32_t pipe, Bytes report) {
        report.resize(pipe == 0 ? 5 : 8);
        EXPECT_EQ(
            WriteReports(handle, pipe, report.data(), static_cast<std::uint32_t>(report.size())),
            report.size());
    }

    // The next report with id `id` on pipe 1 that `accept` takes; others are skipped.
    template <typename Accept>
    static std::optional<Bytes> ReadUntil(HidHandle handle, std::uint8_t id, Accept accept) {
        // Each read waits at most 100 ms, so the 3 s deadline is checked about ten times a second;
        // short reads and reports that are rejected are dropped, and nothing matching within 3 s
        // gives nullopt.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        SetReadTimeout(handle, 100);
        while (std::chrono::steady_clock::now() < deadline) {
            Bytes report(8);
            if (ReadReports(handle, 1, report.data(), 8) == 8 && report[0] == id &&
                accept(report)) {
                return report;
            }
        }
        return std::nullopt;
    }

    TempDir folder_{"velt-vboard-host"};
    std::unique_ptr<VboardRunner> vboard_;
};

TEST_F(VboardProcessTest, FindsTheEmulatedBoards) {
    ASSERT_NE(OpenAllDevices(), nullptr);
    ASSERT_EQ(DeviceCount(), 2);
    for (const char* serial : {kOldBoard, kNewBoard}) {
        const HidHandle handle = HandleOf(serial);
        ASSERT_NE(handle, nullptr) << serial;
        EXPECT_EQ(ProductId(handle), 0x03EA);
    }
}

TEST_F(VboardProcessTest, PortsWrittenOnPipe0AreReportedOnPipe1) {
    ASSERT_NE(OpenAllDevices(), nullptr);
    const HidHandle handle = HandleOf(kNewBoard);
    ASSERT_NE(handle, nullptr);
    // The pipe 0 report carries byte 0 and four port bytes; the 0xFF report asked for on pipe 1
    // must carry those same four bytes at offsets 1 to 4.
    Write(handle, 0, {0x00, 0x12, 0x34, 0x56, 0x78});
    Write(handle, 1, {0xFF});
    const auto state = ReadUntil(handle, 0xFF, [](const Bytes&) { return true; });
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(Bytes(state->begin() + 1, state->begin() + 5), (Bytes{0x12, 0x34, 0x56, 0x78}));
}

TEST_F(VboardProcessTest, PressedKeyReachesTheHost) {
    ASSERT_NE(OpenAllDevices(), nullptr);
    const HidHandle handle = HandleOf(kOldBoard);
    ASSERT_NE(handle, nullptr);
    // The 0x18 report is written before the key is pressed, and the 0x19 report is asked for only
    // after the emulator answers ok.
    Write(handle, 1, {0x18, 1});
    ASSERT_EQ(vboard_->Command(std::string("press ") + kOldBoard + " 17"), "ok");
    Write(handle, 1, {0x19});
    // Switch 17 is bit 0 of row 2: byte 3 of the 0x19 report.
    const auto keys =
        ReadUntil(handle, 0x19, [](const Bytes& report) { return (report[3] & 0x01) != 0; });
    EXPECT_TRUE(keys.has_value());
}

struct DetectorCalls {
    // This runs on the detector's thread: it records the event under the lock, wakes WaitFor and
    // returns 1.
    static int Callback(std::uint32_t event, void* user_data) {
        auto* self = static_cast<DetectorCalls*>(user_data);
        std::lock_guard<std::mutex> events_guard(self->events_lock);
        self->events.push_back(event);
        self->changed.notify_all();
        return 1;
    }
    std::vector<std::uint32_t> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> events_guard(events_lock);
        // The wait gives up after 5 s and returns what has arrived, so a missing event shows as a
        // vector mismatch rather than a hang.
        changed.wait_for(events_guard, 5s, [&] { return events.size() >= count; });
        return events;
    }
    std::mutex events_lock;  // guards events
    std::condition_variable changed;
    std::vector<std::uint32_t> events;
};

TEST_F(VboardProcessTest, UnplugAndPlugReachReadsWritesAndTheDetector) {
    DetectorCalls calls;
    ControllerChangeDetector detector;
    detector.Start(&DetectorCalls::Callback, &calls);
    ASSERT_NE(OpenAllDevices(), nullptr);
    const HidHandle handle = HandleOf(kNewBoard);
    ASSERT_NE(handle, nullptr);

    // The read blocks on pipe 1 with no data; the test checks that it is still blocked, unplugs
    // the board, and expects the call to end with 0 bytes and kErrorTimeout.
    BlockingCall<std::pair<std::uint32_t, std::uint32_t>> read([handle] {
        Bytes report(8);
        const std::uint32_t n = ReadReports(handle, 1, report.data(), 8);
        return std::make_pair(n, LastError());
    });
    ASSERT_TRUE(read.Blocked());
    ASSERT_EQ(vboard_->Command(std::string("unplug ") + kNewBoard), "ok");
    ASSERT_TRUE(read.Returned());
    EXPECT_EQ(read.Get(), std::make_pair(0u, kErrorTimeout));
    EXPECT_EQ(calls.WaitFor(1), (std::vector<std::uint32_t>{kDeviceRemoveComplete}));
    Bytes report = {0x19, 0, 0, 0, 0, 0, 0, 0};
    // Once the board is unplugged, the old handle refuses writes with 0 bytes and
    // kErrorInvalidParameter.
    EXPECT_EQ(WriteReports(handle, 1, report.data(), 8), 0u);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);

    ASSERT_EQ(vboard_->Command(std::string("plug ") + kNewBoard), "ok");
    EXPECT_EQ(calls.WaitFor(2),
              (std::vector<std::uint32_t>{kDeviceRemoveComplete, kDeviceArrival}));
    // After the board is plugged back in, a second OpenAllDevices finds both boards again.
    ASSERT_NE(OpenAllDevices(), nullptr);
    EXPECT_EQ(DeviceCount(), 2);
    detector.Stop();
}

TEST_F(VboardProcessTest, BoardsLeaveWhenTheEmulatorQuits) {
    ASSERT_NE(OpenAllDevices(), nullptr);
    ASSERT_EQ(vboard_->Command("quit"), "ok");
    EXPECT_EQ(vboard_->Wait(), 0);
    // Once the emulator has quit and returned 0, opening finds no boards and the count drops to
    // zero.
    EXPECT_EQ(OpenAllDevices(), nullptr);
    EXPECT_EQ(DeviceCount(), 0);
}

}  // namespace
}  // namespace velt::test
