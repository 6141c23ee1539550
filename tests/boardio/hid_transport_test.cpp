// The transport against fake virtual boards: finding and naming boards, the
// report ring, read timeouts, writes, closing, and boards that go away.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "test_support/blocking_call.h"
#include "transport_fixture.h"

namespace velt::test {
namespace {

using namespace boardio;
using namespace std::chrono_literals;

// Eight bytes, the input length of pipe 1 in the default setup.
Report KeyReport(std::uint8_t id, std::uint8_t a, std::uint8_t b = 0) {
    return {id, a, b, 0, 0, 0, 0, 0};
}

// Runs a read on another thread; get() waits at most a few seconds so that a
// read that never returns fails the test instead of hanging it.
struct PendingRead {
    // Filled by the reading thread; read it only after Returned is true.
    Report report = Report(8);
    BlockingCall<std::pair<std::uint32_t, std::uint32_t>> result;  // bytes, last error

    // The lambda writes through this, so the PendingRead must stay where it is until the read
    // returns; LastError is taken on the reading thread right after the read.
    PendingRead(HidHandle handle, std::uint32_t pipe)
        : result([this, handle, pipe] {
              const std::uint32_t n = ReadReports(handle, pipe, report.data(), 8);
              return std::make_pair(n, LastError());
          }) {}
    bool Returned() { return result.Returned(); }
};

// The second round points VELT_CDU_VBOARD_DIR at a folder that does not exist; both rounds must
// open nothing and report kErrorInvalidParameter.
TEST_F(TransportTest, NoBoardOpensNothing) {
    for (bool folder_exists : {true, false}) {
        SCOPED_TRACE(folder_exists);
        if (!folder_exists) {
            setenv("VELT_CDU_VBOARD_DIR", (folder_.path() / "missing").c_str(), 1);
        }
        EXPECT_EQ(OpenAllDevices(), nullptr);
        EXPECT_EQ(DeviceCount(), 0);
        EXPECT_EQ(DeviceAt(1), nullptr);
        EXPECT_EQ(LastError(), kErrorInvalidParameter);
    }
}

// The handles are numbered from 1, so DeviceAt(0) and DeviceAt(3) are out of range with two
// boards, and OpenAllDevices returns the first one.
TEST_F(TransportTest, HandsOutEveryBoardWithItsIdentity) {
    FakeBoardSetup first = Board("0000AB01", 0x03E8);
    first.version = 0x0110;
    AddBoard(first);
    AddBoard(Board("0000AB02", 0x03EA));
    const HidHandle opened = OpenAllDevices();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened, DeviceAt(1));
    ASSERT_EQ(DeviceCount(), 2);
    EXPECT_NE(DeviceAt(1), DeviceAt(2));
    EXPECT_EQ(DeviceAt(0), nullptr);
    EXPECT_EQ(DeviceAt(3), nullptr);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);

    const HidHandle a = HandleOf("0000AB01");
    const HidHandle b = HandleOf("0000AB02");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ProductId(a), 0x03E8);
    EXPECT_EQ(Revision(a), 0x0110);
    EXPECT_EQ(ProductId(b), 0x03EA);
    EXPECT_EQ(LastError(), kErrorSuccess);
}

// Four reports are queued; the first read takes one, the second 30 / 8 = 3 whole ones, that is 24
// bytes.
TEST_F(TransportTest, ReadsReportsInArrivalOrderOneOrSeveralPerCall) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    ASSERT_NE(handle, nullptr);
    for (std::uint8_t i = 1; i <= 4; ++i) {
        board.Send(1, KeyReport(0x19, i, 0xA0));
    }
    Report one(8);
    ASSERT_EQ(ReadReports(handle, 1, one.data(), 8), 8u);
    EXPECT_EQ(LastError(), kErrorSuccess);
    EXPECT_EQ(one, KeyReport(0x19, 1, 0xA0));
    // 30 bytes hold three whole reports.
    Report three(30, 0xEE);
    ASSERT_EQ(ReadReports(handle, 1, three.data(), 30), 24u);
    for (std::uint8_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Report(three.begin() + 8 * i, three.begin() + 8 * (i + 1)),
                  KeyReport(0x19, i + 2, 0xA0));
    }
    EXPECT_EQ(three[24], 0xEE) << "bytes past the whole reports are left alone";
}

// kReportRingSlots + 1 reports carry their index in bytes 1 and 2 (low byte first); the oldest,
// index 0, must be dropped, and reads return 1 to kReportRingSlots in order.
TEST_F(TransportTest, FullRingKeepsTheNewest128InOrder) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    ASSERT_NE(handle, nullptr);
    for (int i = 0; i < kReportRingSlots + 1; ++i) {
        board.Send(1, KeyReport(0x19, static_cast<std::uint8_t>(i & 0xFF),
                                static_cast<std::uint8_t>(i >> 8)));
    }
    // Every report is in the ring before reading starts, so the drop has already happened.
    ASSERT_TRUE(board.WaitUntilConsumed(1));
    // A read timeout of 0 returns at once when the ring is empty, which the last read checks with
    // kErrorTimeout.
    ASSERT_TRUE(SetReadTimeout(handle, 0));
    for (int i = 1; i <= kReportRingSlots; ++i) {
        Report report(8);
        ASSERT_EQ(ReadReports(handle, 1, report.data(), 8), 8u) << "report " << i;
        EXPECT_EQ(report[1] | (report[2] << 8), i);
    }
    Report after(8);
    EXPECT_EQ(ReadReports(handle, 1, after.data(), 8), 0u);
    EXPECT_EQ(LastError(), kErrorTimeout);
}

// Only a lower bound on the wait is checked, so a slow machine cannot fail the test.
TEST_F(TransportTest, ReadTimesOutAfterTheReadTimeout) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    ASSERT_TRUE(SetReadTimeout(handle, 50));
    Report report(8);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadReports(handle, 1, report.data(), 8), 0u);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(LastError(), kErrorTimeout);
    EXPECT_GE(waited, 50ms);
}

TEST_F(TransportTest, ReadUntilWaitsForItsDeadlineInsteadOfTheReadTimeout) {
    using Clock = std::chrono::steady_clock;
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);  // read timeout still infinite
    // Runs on another thread, so an infinite wait ends the test after 5 s instead of hanging it.
    auto nothing = std::async(std::launch::async, [handle] {
        Report report(8);
        const auto start = Clock::now();
        const std::uint32_t n = ReadReportsUntil(handle, 1, report.data(), 8, start + 60ms);
        return std::make_tuple(n, LastError(), Clock::now() - start);
    });
    ASSERT_EQ(nothing.wait_for(5s), std::future_status::ready);
    const auto [n, error, waited] = nothing.get();
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(error, kErrorTimeout);
    EXPECT_GE(waited, 60ms);

    // A report already there, or one arriving before the deadline, is read.
    board.Send(1, KeyReport(0x19, 7));
    Report report(8);
    // A report already queued is read at once, well before the 5-second deadline.
    EXPECT_EQ(ReadReportsUntil(handle, 1, report.data(), 8, Clock::now() + 5s), 8u);
    EXPECT_EQ(report[1], 7);
    BlockingCall<std::pair<std::uint32_t, std::uint8_t>> later([handle] {
        Report r(8);
        const std::uint32_t got = ReadReportsUntil(handle, 1, r.data(), 8, Clock::now() + 5s);
        return std::make_pair(got, r[1]);
    });
    ASSERT_TRUE(later.Blocked());
    board.Send(1, KeyReport(0x19, 9));
    ASSERT_TRUE(later.Returned());
    EXPECT_EQ(later.Get(), std::make_pair(8u, std::uint8_t{9}));

    // A deadline already past: nothing, at once.
    EXPECT_EQ(ReadReportsUntil(handle, 1, report.data(), 8, Clock::now() - 1s), 0u);
    EXPECT_EQ(LastError(), kErrorTimeout);

    // Closing releases a read waiting for a far deadline.
    BlockingCall<std::uint32_t> waiting([handle] {
        Report r(8);
        return ReadReportsUntil(handle, 1, r.data(), 8, Clock::now() + 60s);
    });
    ASSERT_TRUE(waiting.Blocked());
    CloseAllDevices();
    ASSERT_TRUE(waiting.Returned());
    EXPECT_EQ(waiting.Get(), 0u);
}

// Pipe 0 takes 5-byte reports, pipe 1 8-byte ones; each whole report of a write leaves as one
// packet.
TEST_F(TransportTest, WritesWholeReportsOnEachPipe) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    const Report ports = {0x00, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(WriteReports(handle, 0, ports.data(), 5), 5u);
    EXPECT_EQ(LastError(), kErrorSuccess);
    EXPECT_EQ(board.Receive(0), ports);

    const Report two = {0x18, 2, 0, 0, 0, 0, 0, 0, 0x19, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    // 17 bytes hold two whole reports, so 16 are sent and the last byte is not.
    EXPECT_EQ(WriteReports(handle, 1, two.data(), 17), 16u);
    EXPECT_EQ(board.Receive(1), Report(two.begin(), two.begin() + 8));
    EXPECT_EQ(board.Receive(1), Report(two.begin() + 8, two.begin() + 16));
    EXPECT_EQ(board.Receive(1, 100ms), std::nullopt) << "a partial report is not sent";

    // Seven bytes hold no whole report: nothing is written or sent.
    EXPECT_EQ(WriteReports(handle, 1, two.data(), 7), 0u);
    EXPECT_EQ(board.Receive(1, 100ms), std::nullopt);
}

// Two threads write 100 reports each, with ids 0x14 and 0x15 and their index in byte 1;
// interleaving is allowed, but each report must stay whole and each writer's indexes must rise by
// one.
TEST_F(TransportTest, ConcurrentWritersEachSendWholeReports) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    constexpr int kPerThread = 100;
    auto writer = [handle](std::uint8_t id) {
        for (int i = 0; i < kPerThread; ++i) {
            const Report report = KeyReport(id, static_cast<std::uint8_t>(i));
            if (WriteReports(handle, 1, report.data(), 8) != 8) {
                return false;
            }
        }
        return true;
    };
    auto first = std::async(std::launch::async, writer, 0x14);
    auto second = std::async(std::launch::async, writer, 0x15);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    int next[2] = {0, 0};
    for (int i = 0; i < 2 * kPerThread; ++i) {
        const auto report = board.Receive(1);
        ASSERT_TRUE(report.has_value());
        ASSERT_EQ(report->size(), 8u);
        // 0x14 maps to writer 0 and 0x15 to writer 1; any other id means a report was mixed up.
        const int from = (*report)[0] - 0x14;
        ASSERT_TRUE(from == 0 || from == 1);
        EXPECT_EQ((*report)[1], next[from]++) << "each writer's reports arrive in its order";
    }
}

// Two readers block on the same pipe; each must get one of the two reports, in either order.
TEST_F(TransportTest, TwoWaitingReadersEachGetOneReport) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    PendingRead first(handle, 1);
    PendingRead second(handle, 1);
    ASSERT_TRUE(first.result.Blocked());
    ASSERT_TRUE(second.result.Blocked());
    board.Send(1, KeyReport(0x19, 1));
    board.Send(1, KeyReport(0x19, 2));
    ASSERT_TRUE(first.Returned());
    ASSERT_TRUE(second.Returned());
    EXPECT_EQ(first.result.Get().first, 8u);
    EXPECT_EQ(second.result.Get().first, 8u);
    const std::set<std::uint8_t> got = {first.report[1], second.report[1]};
    EXPECT_EQ(got, (std::set<std::uint8_t>{1, 2}));
}

// The read timeout is infinite, so only CloseAllDevices can end this read; it must return 0 bytes
// with kErrorTimeout.
TEST_F(TransportTest, CloseAllReleasesABlockedRead) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    PendingRead read(handle, 1);  // infinite read timeout
    ASSERT_TRUE(read.result.Blocked());
    CloseAllDevices();
    ASSERT_TRUE(read.Returned());
    EXPECT_EQ(read.result.Get(), std::make_pair(0u, kErrorTimeout));
}

// A handle from before CloseAllDevices, a made-up address and null must all be refused.
TEST_F(TransportTest, FormerAndForgedHandlesAnswerInvalidParameter) {
    FakeBoard& board = AddBoard();
    const HidHandle former = OpenWith(board);
    ASSERT_NE(former, nullptr);
    CloseAllDevices();
    EXPECT_EQ(DeviceCount(), 0);
    const HidHandle forged = reinterpret_cast<HidHandle>(static_cast<std::uintptr_t>(0xDEADBEEF));
    for (HidHandle handle : {former, forged, HidHandle{nullptr}}) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(handle));
        Report report(8);
        // Only the first element is 'x'; the rest are zero.
        char16_t serial[kSerialNumberChars] = {u'x'};
        const std::pair<const char*, std::function<bool()>> calls[] = {
            {"WriteReports", [&] { return WriteReports(handle, 1, report.data(), 8) == 0; }},
            {"ReadReports", [&] { return ReadReports(handle, 1, report.data(), 8) == 0; }},
            {"SetReadTimeout", [&] { return !SetReadTimeout(handle, 50); }},
            {"ProductId", [&] { return ProductId(handle) == 0; }},
            {"Revision", [&] { return Revision(handle) == 0; }},
            {"SerialNumber", [&] { return !SerialNumber(handle, serial); }},
        };
        for (const auto& [name, call] : calls) {
            // Cleared before each call, so the expected error is shown to come from that call.
            SetLastError(kErrorSuccess);
            EXPECT_TRUE(call()) << name;
            EXPECT_EQ(LastError(), kErrorInvalidParameter) << name;
        }
        EXPECT_FALSE(IsKnownDevice(handle));
    }
}

// Only pipes 0 and 1 exist, so pipe 2 is refused, as is a null buffer with a nonzero length.
TEST_F(TransportTest, BadArgumentsAnswerInvalidParameter) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    Report report(8);
    EXPECT_EQ(ReadReports(handle, 2, report.data(), 8), 0u);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
    EXPECT_EQ(WriteReports(handle, 2, report.data(), 8), 0u);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
    EXPECT_EQ(ReadReports(handle, 1, nullptr, 8), 0u);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
    EXPECT_EQ(WriteReports(handle, 1, nullptr, 8), 0u);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
    EXPECT_FALSE(SerialNumber(handle, nullptr));
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
    // No buffer and nothing asked for is no error.
    EXPECT_EQ(WriteReports(handle, 1, nullptr, 0), 0u);
    EXPECT_EQ(LastError(), kErrorSuccess);
    EXPECT_EQ(board.Receive(1, 100ms), std::nullopt);
}

// Unplugging ends a read blocked with an infinite timeout, reporting kErrorTimeout.
TEST_F(TransportTest, UnpluggedBoardEndsABlockedReadAndFailsWrites) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    PendingRead read(handle, 1);
    ASSERT_TRUE(read.result.Blocked());
    board.Unplug();
    ASSERT_TRUE(read.Returned());
    EXPECT_EQ(read.result.Get(), std::make_pair(0u, kErrorTimeout));

    // The handle stays valid: reads time out, writes cannot be started.
    EXPECT_TRUE(IsKnownDevice(handle));
    EXPECT_EQ(ProductId(handle), 0x03EA);
    ASSERT_TRUE(SetReadTimeout(handle, 50));
    Report report(8);
    EXPECT_EQ(ReadReports(handle, 1, report.data(), 8), 0u);
    EXPECT_EQ(LastError(), kErrorTimeout);
    EXPECT_EQ(WriteReports(handle, 1, report.data(), 8), 0u);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

// The report is consumed before the drop, so it is already held by the host when the connection
// ends.
TEST_F(TransportTest, SocketClosingMidReadLeavesEarlierReportsReadable) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    board.Send(1, KeyReport(0x1A, 7));
    ASSERT_TRUE(board.WaitUntilConsumed(1));
    board.DropConnections(1);
    Report report(8);
    EXPECT_EQ(ReadReports(handle, 1, report.data(), 8), 8u);
    EXPECT_EQ(report, KeyReport(0x1A, 7));
    // Then the end of the board: an infinite read is released by the
    // reader's retries instead of waiting for ever.
    PendingRead read(handle, 1);
    ASSERT_TRUE(read.Returned());
    EXPECT_EQ(read.result.Get(), std::make_pair(0u, kErrorTimeout));
}

class BoardLimitTest : public TransportTest, public ::testing::WithParamInterface<int> {};

// Run with 32 and 33 boards; either way exactly kMaxHandedOutDevices distinct known handles come
// out, and the next index is out of range.
TEST_P(BoardLimitTest, HandsOutAtMost32Boards) {
    const int boards = GetParam();
    for (int i = 0; i < boards; ++i) {
        char serial[16];
        // "0000%04X" gives distinct serials such as 00000000 and 00000020.
        std::snprintf(serial, sizeof serial, "0000%04X", i);
        AddBoard(Board(serial));
    }
    ASSERT_NE(OpenAllDevices(), nullptr);
    ASSERT_EQ(DeviceCount(), kMaxHandedOutDevices);
    std::set<HidHandle> handles;
    for (int i = 1; i <= kMaxHandedOutDevices; ++i) {
        handles.insert(DeviceAt(i));
        EXPECT_TRUE(IsKnownDevice(DeviceAt(i)));
    }
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(kMaxHandedOutDevices));
    EXPECT_EQ(DeviceAt(kMaxHandedOutDevices + 1), nullptr);
    EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardLimitTest, ::testing::Values(32, 33));

// A second OpenAllDevices invalidates the handles of the first, even for the same board.
TEST_F(TransportTest, ReopeningForgetsTheOldHandles) {
    FakeBoard& board = AddBoard();
    const HidHandle before = OpenWith(board);
    const HidHandle after = OpenAllDevices();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(before, after);
    EXPECT_FALSE(IsKnownDevice(before));
    EXPECT_EQ(DeviceCount(), 1);
}

}  // namespace
}  // namespace velt::test
