// Real boards through hidraw and udev, emulated by umockdev: finding and
// grouping the interfaces, identity, report lengths, reads and writes, and
// the change detector's udev side. Runs under umockdev-wrapper; without the
// preload each test exits 77 (skipped).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "board_problems_text.h"
#include "boardio/controller_change_detector.h"
#include "boardio/cpinfusion_controller.h"
#include "boardio/hid_transport.h"
#include "hidraw_testbed.h"
#include "test_support/temp_dir.h"

namespace velt::test {
namespace {

using namespace boardio;
using Bytes = std::vector<std::uint8_t>;

// Takes from the calling thread the power to pass over file modes (root has
// it), so that a mode refuses it as it refuses a user; given back at the end.
// Capabilities belong to a thread: the rest of the process keeps them.
class FileModesApply {
public:
    FileModesApply() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        saved_ok_ = syscall(SYS_capget, &header_, saved_) == 0;
        if (saved_ok_) {
            __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
            reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
            syscall(SYS_capset, &header_, reduced);
        }
    }
    ~FileModesApply() {
        if (saved_ok_) {
            syscall(SYS_capset, &header_, saved_);
        }
    }
    FileModesApply(const FileModesApply&) = delete;
    FileModesApply& operator=(const FileModesApply&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool saved_ok_ = false;
};

class HidrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The testbed comes first: umockdev_in_mock_environment() caches its first answer.
        if (!testbed_.Active()) {
            std::fprintf(stderr, "not under umockdev-wrapper: skipped\n");
            std::_Exit(77);
        }
        setenv("VELT_CDU_VBOARD_DIR", no_virtual_boards_.path().c_str(), 1);
    }
    void TearDown() override { CloseAllDevices(); }

    // A board with both hidraw nodes, numbered from `first_node`.
    MockBoard PluggedBoard(const std::string& serial, int first_node,
                           std::uint16_t product_id = 0x03EA) {
        MockBoard board = testbed_.AddBoard(serial, product_id);
        testbed_.AddHidrawNode(board, 0, first_node);
        testbed_.AddHidrawNode(board, 1, first_node + 1);
        return board;
    }

    static HidHandle HandleOf(const std::u16string& serial) {
        for (int i = 1; i <= DeviceCount(); ++i) {
            char16_t text[kSerialNumberChars] = {};
            if (SerialNumber(DeviceAt(i), text) && serial == text) {
                return DeviceAt(i);
            }
        }
        return nullptr;
    }

    HidrawTestbed testbed_;
    TempDir no_virtual_boards_{"velt-no-vboards"};
};

// The 07c0:1583 board here has hidraw nodes because the test gives it some.
// That shows how the transport groups and names such a board once it has its
// nodes; it does not show that the kernel makes them: its HID core ignores
// 07c0:1500..15ff without the usbhid quirk (see the hint test below).
TEST_F(HidrawTest, GroupsInterfacesByUsbDeviceAndReadsTheirIdentity) {
    // Two boards whose interfaces' nodes interleave, and a foreign device.
    MockBoard a = testbed_.AddBoard("0000AB01", 0x03E8);
    MockBoard b = testbed_.AddBoard("0000AB02", 0x1583);
    MockBoard foreign = testbed_.AddBoard("12345678", 0xC52B, 0x046D);
    testbed_.AddHidrawNode(a, 0, 0);
    testbed_.AddHidrawNode(b, 0, 1);
    testbed_.AddHidrawNode(b, 1, 2);
    testbed_.AddHidrawNode(a, 1, 3);
    testbed_.AddHidrawNode(foreign, 0, 4);
    testbed_.AddHidrawNode(foreign, 1, 5);

    ASSERT_NE(OpenAllDevices(), nullptr);
    ASSERT_EQ(DeviceCount(), 2);
    const HidHandle first = HandleOf(u"0000AB01");
    const HidHandle second = HandleOf(u"0000AB02");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ProductId(first), 0x03E8);
    EXPECT_EQ(ProductId(second), 0x1583);
    EXPECT_EQ(Revision(first), 0x0102);
}

TEST_F(HidrawTest, BoardWithOneInterfaceOrNoSerialNumber) {
    MockBoard half = testbed_.AddBoard("0000AB01");
    testbed_.AddHidrawNode(half, 1, 0);  // its port interface has no node
    MockBoard anonymous = testbed_.AddBoard("", 0x03EA, 0x07C0, false);
    testbed_.AddHidrawNode(anonymous, 0, 1);
    testbed_.AddHidrawNode(anonymous, 1, 2);

    ASSERT_NE(OpenAllDevices(), nullptr);
    ASSERT_EQ(DeviceCount(), 1);
    char16_t serial[kSerialNumberChars] = {u'x'};
    EXPECT_FALSE(SerialNumber(DeviceAt(1), serial));
    EXPECT_EQ(serial[0], u'\0');
}

TEST_F(HidrawTest, ReadsAndWritesLaidOutAsOnWindows) {
    MockBoard board = PluggedBoard("0000AB01", 0);
    ASSERT_NE(OpenAllDevices(), nullptr);
    const HidHandle handle = HandleOf(u"0000AB01");
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(SetReadTimeout(handle, 2000));

    // Numbered reports come with their id; the report descriptor gives 8 bytes.
    const Bytes key = {0x19, 1, 2, 3, 4, 0, 0, 0};
    testbed_.SendToHost(board.devnode[1], key);
    Bytes report(8);
    ASSERT_EQ(ReadReports(handle, 1, report.data(), 8), 8u);
    EXPECT_EQ(report, key);

    // Without numbered reports the id byte 0 is put in front.
    testbed_.SendToHost(board.devnode[0], {0x11, 0x22, 0x33, 0x44});
    Bytes ports(5);
    ASSERT_EQ(ReadReports(handle, 0, ports.data(), 5), 5u);
    EXPECT_EQ(ports, (Bytes{0x00, 0x11, 0x22, 0x33, 0x44}));

    // Writes go to hidraw as they are: byte 0 the report id.
    const Bytes mode = {0x18, 2, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(WriteReports(handle, 1, mode.data(), 8), 8u);
    EXPECT_EQ(testbed_.ReadFromHost(board.devnode[1], 8), mode);
    const Bytes out = {0x00, 0xFE, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(WriteReports(handle, 0, out.data(), 5), 5u);
    EXPECT_EQ(testbed_.ReadFromHost(board.devnode[0], 5), out);
}

// What the kernel does with a 07c0:1583 board without the quirk: the USB
// device and its interfaces are there, hidraw nodes are not.
TEST_F(HidrawTest, BoardIgnoredByTheKernelGetsOneHintLine) {
    testbed_.AddBoard("0000AB01", 0x1583);
    MockBoard with_nodes =
        PluggedBoard("0000AB02", 0, 0x1583);  // a quirked kernel's board: no hint
    MockBoard other_product = testbed_.AddBoard("0000AB03", 0x03EA);  // no nodes, but not ignored

    TakeProblemLines();
    testing::internal::CaptureStderr();
    ASSERT_NE(OpenAllDevices(), nullptr);
    EXPECT_EQ(DeviceCount(), 1);
    OpenAllDevices();  // the reopen after a board change says it no more
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the hint goes to the caller
    const std::string said = TakeProblemLines();

    const std::string hint = "quirk 0x07c0:0x1583:0x40000000";
    ASSERT_NE(said.find(hint), std::string::npos) << said;
    EXPECT_EQ(said.find(hint), said.rfind(hint)) << said;
    EXPECT_NE(said.find("/sys/devices/1-1 (USB 07c0:1583)"), std::string::npos)
        << said;  // names the board
    EXPECT_EQ(said.find("1-2 "), std::string::npos) << said;
    EXPECT_EQ(said.find("1-3 "), std::string::npos) << said;
}

// A node the user may not open: the board is left out, and the hint what to
// do reaches the caller, not standard error.
TEST_F(HidrawTest, NodeWithoutPermissionGivesTheCallerTheHint) {
    MockBoard board = PluggedBoard("0000AB01", 0);
    const char* root = std::getenv("UMOCKDEV_DIR");
    ASSERT_NE(root, nullptr);
    const std::string node_file = root + board.devnode[1];
    struct stat before {};
    ASSERT_EQ(stat(node_file.c_str(), &before), 0) << node_file;
    ASSERT_EQ(chmod(node_file.c_str(), 0), 0);
    TakeProblemLines();
    testing::internal::CaptureStderr();
    {
        const FileModesApply as_a_user;
        EXPECT_EQ(OpenAllDevices(), nullptr);
    }
    const std::string said_on_stderr = testing::internal::GetCapturedStderr();
    chmod(node_file.c_str(), before.st_mode & 07777);

    EXPECT_EQ(said_on_stderr, "");
    const std::string expected = "cannot open " + board.devnode[1] +
                                 ": Permission denied (install 70-velt-cdu.rules into "
                                 "/etc/udev/rules.d and plug the board in again)";
    EXPECT_EQ(LastProblem(), expected);
    EXPECT_EQ(TakeProblemLines(), expected + "\n");
    EXPECT_EQ(TakeProblemLines(), "");  // taken once
}

// A board's two interfaces, under the same USB device, and the lock.
TEST_F(HidrawTest, BoardLockIsTakenOnTheHidrawNode) {
    MockBoard board = PluggedBoard("0000AB01", 0);
    ASSERT_NE(OpenAllDevices(), nullptr);
    CpinFUSIONController holder;
    holder.Attach(HandleOf(u"0000AB01"));
    ASSERT_EQ(holder.Lock(), 0u);

    // Any process that opens the node sees the lock, whatever its runtime folder.
    const int fd = open(board.devnode[0].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_GETLK, &range), 0);
    close(fd);
    EXPECT_EQ(range.l_type, F_WRLCK);

    CpinFUSIONController other;
    other.Attach(holder.Handle());
    EXPECT_TRUE(other.IsLocked());
    EXPECT_EQ(other.Lock(), kErrorAlreadyExists);
}

// Records the detector's calls.
struct Calls {
    static int Callback(std::uint32_t event, void* user_data) {
        auto* self = static_cast<Calls*>(user_data);
        std::lock_guard<std::mutex> events_guard(self->events_lock);
        self->events.push_back(event);
        self->changed.notify_all();
        return 1;
    }
    std::vector<std::uint32_t> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> events_guard(events_lock);
        changed.wait_for(events_guard, std::chrono::seconds(5),
                         [&] { return events.size() >= count; });
        return events;
    }
    std::mutex events_lock;  // guards events
    std::condition_variable changed;
    std::vector<std::uint32_t> events;
};

TEST_F(HidrawTest, DetectorCallsOncePerBoardPluggedOrUnplugged) {
    MockBoard present = PluggedBoard("0000AB01", 0);
    MockBoard board = testbed_.AddBoard("0000AB02");
    MockBoard foreign = testbed_.AddBoard("0000AB03", 0x1500);
    Calls calls;
    ControllerChangeDetector detector;
    detector.Start(&Calls::Callback, &calls);

    // A board's two interfaces arrive as two events; a foreign one's too.
    testbed_.AddHidrawNode(foreign, 0, 4);
    testbed_.AddHidrawNode(foreign, 1, 5);
    testbed_.Uevent(foreign.hidraw[0], "add");
    testbed_.Uevent(foreign.hidraw[1], "add");
    testbed_.AddHidrawNode(board, 0, 2);
    testbed_.AddHidrawNode(board, 1, 3);
    testbed_.Uevent(board.hidraw[0], "add");
    testbed_.Uevent(board.hidraw[1], "add");
    EXPECT_EQ(calls.WaitFor(1), (std::vector<std::uint32_t>{kDeviceArrival}));

    // The device leaves sysfs as soon as its removal is told (umockdev can
    // tell only about a device it still has); the board present before the
    // start is known too.
    for (MockBoard* gone : {&board, &present}) {
        for (int interface = 0; interface < 2; ++interface) {
            testbed_.Uevent(gone->hidraw[interface], "remove");
        }
        testbed_.RemoveDevice(gone->usb);
    }
    // A later arrival proves that no further calls came before it.
    MockBoard sentinel = testbed_.AddBoard("0000AB04");
    testbed_.AddHidrawNode(sentinel, 0, 6);
    testbed_.AddHidrawNode(sentinel, 1, 7);
    testbed_.Uevent(sentinel.hidraw[0], "add");
    testbed_.Uevent(sentinel.hidraw[1], "add");
    EXPECT_EQ(calls.WaitFor(4),
              (std::vector<std::uint32_t>{kDeviceArrival, kDeviceRemoveComplete,
                                          kDeviceRemoveComplete, kDeviceArrival}));
    detector.Stop();
}

// udev finishes a board's two nodes in any order, and the monitor hears of
// each once it is finished (its permissions set). Here interface 1 is
// finished first while interface 0's node is not there yet: the arrival must
// wait for it, or the reopen it starts leaves the board out for good.
TEST_F(HidrawTest, DetectorTellsAnArrivalOnceBothInterfacesAreFinished) {
    struct Reopen {
        static int Callback(std::uint32_t event, void* user_data) {
            auto* self = static_cast<Reopen*>(user_data);
            int boards = -1;
            if (event == kDeviceArrival) {
                OpenAllDevices();  // what the controller does
                boards = DeviceCount();
            }
            std::lock_guard<std::mutex> boards_guard(self->boards_lock);
            self->boards_seen.push_back({event, boards});
            self->changed.notify_all();
            return 1;
        }
        // The boards each call found, once `count` calls are in.
        std::vector<std::pair<std::uint32_t, int>> WaitFor(std::size_t count) {
            std::unique_lock<std::mutex> boards_guard(boards_lock);
            changed.wait_for(boards_guard, std::chrono::seconds(5),
                             [&] { return boards_seen.size() >= count; });
            return boards_seen;
        }
        std::mutex boards_lock;  // guards boards_seen
        std::condition_variable changed;
        std::vector<std::pair<std::uint32_t, int>> boards_seen;
    } reopen;
    MockBoard leaving = PluggedBoard("0000AB02", 2);
    ControllerChangeDetector detector;
    detector.Start(&Reopen::Callback, &reopen);

    MockBoard late = testbed_.AddBoard("0000AB01");
    testbed_.AddHidrawNode(late, 1, 1);
    testbed_.Uevent(late.hidraw[1], "add");
    // Once the removal's call is in, the detector has dealt with the event
    // before it too, and the late node is still missing.
    testbed_.Uevent(leaving.hidraw[0], "remove");
    testbed_.Uevent(leaving.hidraw[1], "remove");
    testbed_.RemoveDevice(leaving.usb);
    using Seen = std::vector<std::pair<std::uint32_t, int>>;
    EXPECT_EQ(reopen.WaitFor(1), (Seen{{kDeviceRemoveComplete, -1}}));

    testbed_.AddHidrawNode(late, 0, 0);
    testbed_.Uevent(late.hidraw[0], "add");
    EXPECT_EQ(reopen.WaitFor(2), (Seen{{kDeviceRemoveComplete, -1}, {kDeviceArrival, 1}}));
    detector.Stop();
}

}  // namespace
}  // namespace velt::test
