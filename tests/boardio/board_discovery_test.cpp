// Board identity and the board collection over fake virtual boards, and the
// text functions that read hexadecimal numbers and interface names.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boardio/interface_name.h"
#include "boardio/io_warrior.h"
#include "boardio/pinfusion_controllers.h"
#include "transport_fixture.h"

namespace velt::test {
namespace {

using namespace boardio;

// ParseHex skips an optional 0x or 0X and then reads hex digits up to the first other character;
// with no digits it gives 0. Only 32 bits are kept, so "123456789" loses its first digit and gives
// 0x23456789. A leading space, or an x after the prefix as in "0xx1", gives 0.
TEST(ParseHexTest, ReadsLeadingHexDigits) {
    const struct {
        const char* text;
        std::uint32_t value;
    } cases[] = {
        {"0x1a2b", 0x1A2B},
        {"0X1A2B", 0x1A2B},
        {"1A2G5", 0x1A2},
        {"", 0},
        {"G1", 0},
        {"0x", 0},
        {"0", 0},
        {"00001A2B", 0x1A2B},
        {"ffffffff", 0xFFFFFFFF},
        {"123456789", 0x23456789},  // the oldest digit is shifted out
        {" 1", 0},
        {"0xx1", 0},
        {"x1", 0},
        {"03EA&", 0x3EA},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseHex(c.text), c.value) << '"' << c.text << '"';
    }
}

// The vendor and product ids are read case-insensitively. A name with no MI_ part counts as
// interface 0. Product 1500, vendor 046D, interface 02, a five-digit vendor and empty fields are
// all refused.
TEST(MatchInterfaceNameTest, AcceptsBoardInterfacesByNumber) {
    const std::string tail = "#7&2a1b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    const struct {
        std::string name;
        int interface_number;
        bool match;
    } cases[] = {
        {"\\\\?\\hid#vid_07c0&pid_03ea&mi_01" + tail, 1, true},
        {"\\\\?\\hid#vid_07c0&pid_03ea&mi_01" + tail, 0, false},
        {"\\\\?\\HID#VID_07C0&PID_03EA&MI_00" + tail, 0, true},
        {"\\\\?\\HID#VID_1FD1&PID_03E8&MI_00" + tail, 0, true},
        {"\\\\?\\HID#VID_07C0&PID_1583&MI_01" + tail, 1, true},
        {"\\\\?\\HID#VID_07C0&PID_1500&MI_01" + tail, 1, false},
        {"\\\\?\\HID#VID_046D&PID_03EA&MI_01" + tail, 1, false},
        {"\\\\?\\HID#VID_07C0&PID_03EA&MI_02" + tail, 1, false},
        {"\\\\?\\HID#VID_07C0&PID_03EA" + tail, 1, false},
        // No interface part reads as interface 0, as a single-interface device's name would.
        {"\\\\?\\HID#VID_07C0&PID_03EA" + tail, 0, true},
        {"", 0, false},
        {"VID_&PID_&MI_", 0, false},
        {"VID_107C0&PID_03EA&MI_00#", 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchInterfaceName(c.name, c.interface_number), c.match)
            << c.name << " as interface " << c.interface_number;
    }
}

// Names made by FormatInterfaceName match their own interface and not the other one; product 1500
// stays refused even in such a name.
TEST(MatchInterfaceNameTest, AcceptsTheNamesTheDetectorBuilds) {
    for (int interface = 0; interface < 2; ++interface) {
        const std::string name = FormatInterfaceName(0x07C0, 0x03E8, interface, "hidraw3#x");
        EXPECT_TRUE(MatchInterfaceName(name, interface)) << name;
        EXPECT_FALSE(MatchInterfaceName(name, 1 - interface)) << name;
    }
    EXPECT_FALSE(MatchInterfaceName(FormatInterfaceName(0x07C0, 0x1500, 1, "x"), 1));
}

// Attach borrows the handle, so IsBorrowed is true.
TEST_F(TransportTest, IOWarriorCachesTheIdentityItHasRead) {
    FakeBoardSetup setup = Board("0000AB01", 0x03E8);
    setup.version = 0x0207;
    FakeBoard& board = AddBoard(setup);
    IOWarrior warrior;
    warrior.Attach(OpenWith(board));
    EXPECT_TRUE(warrior.IsBorrowed());
    EXPECT_EQ(warrior.GetSerial(), "0000AB01");
    EXPECT_EQ(warrior.GetProductId(), 0x03E8u);
    EXPECT_EQ(warrior.GetRevision(), 0x0207);
    // The buffer is sized kSerialNumberChars, as GetSerialText expects.
    char text[kSerialNumberChars];
    warrior.GetSerialText(text);
    EXPECT_STREQ(text, "0000AB01");

    // The transport forgets the board; what was cached stays, what is read
    // again is gone.
    CloseAllDevices();
    EXPECT_EQ(warrior.GetProductId(), 0x03E8u);
    EXPECT_EQ(warrior.GetSerial(), "0000AB01");
    // The revision is read anew, so it comes back 0 once the transport has forgotten the board;
    // GetSerial(true) reads again too and gives "".
    EXPECT_EQ(warrior.GetRevision(), 0);
    EXPECT_EQ(warrior.GetSerial(true), "");
}

// Destroying a borrowing IOWarrior leaves the device open, so the count stays 1. An owner made
// with AttachOwned on that handle closes it when it is destroyed, bringing the count to 0.
TEST_F(TransportTest, IOWarriorClosesTheTransportOnlyForAnOwnedHandle) {
    FakeBoard& board = AddBoard();
    {
        IOWarrior borrowed;
        borrowed.Attach(OpenWith(board));
    }
    EXPECT_EQ(DeviceCount(), 1);
    {
        IOWarrior owner;
        owner.AttachOwned(DeviceAt(1));
        EXPECT_FALSE(owner.IsBorrowed());
    }
    EXPECT_EQ(DeviceCount(), 0);
}

// A board class of a later layer: records what the collection does to it.
struct Journal {
    // shutdowns holds the serial seen at each Shutdown; transport_knew_board holds whether the
    // transport still knew the board's handle at that moment.
    std::vector<std::string> shutdowns;
    std::vector<bool> transport_knew_board;
    // Counts the RecordingBoards constructed.
    int created = 0;
};

class RecordingBoard : public IOWarrior {
public:
    explicit RecordingBoard(Journal* journal) : journal_(journal) { ++journal_->created; }
    // Replaces IOWarrior's Shutdown and only records what it sees.
    void Shutdown() override {
        journal_->shutdowns.push_back(GetSerial());
        journal_->transport_knew_board.push_back(IsKnownDevice(Handle()));
    }

private:
    Journal* journal_;
};

class CollectionTest : public TransportTest {
protected:
    CpinFUSIONControllers::BoardFactory Factory() {
        // Every board the collection makes writes to journal_. journal_ is a member of the
        // fixture, so it outlives the collection each test makes.
        return [this] { return std::make_unique<RecordingBoard>(&journal_); };
    }
    Journal journal_;
};

// A key is the product id as four upper-case hex digits, a dash, then the serial: 1000 gives 03E8,
// 1002 gives 03EA and 5507 gives 1583. Keys come out in sorted order, so the board added second
// comes first.
TEST_F(CollectionTest, KeysBoardsByProductIdAndSerial) {
    AddBoard(Board("0000AB02", 1002));
    AddBoard(Board("0000AB01", 1000));
    AddBoard(Board("ZZ-1", 5507));
    CpinFUSIONControllers boards(Factory());
    ASSERT_TRUE(boards.OpenAll());
    EXPECT_TRUE(boards.IsOpen());
    EXPECT_EQ(boards.BoardCount(), 3);
    std::vector<std::string> keys;
    for (const auto& [key, board] : boards.Boards()) {
        keys.push_back(key);
        EXPECT_NE(dynamic_cast<RecordingBoard*>(board.get()), nullptr);
        EXPECT_TRUE(board->IsBorrowed());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"03E8-0000AB01", "03EA-0000AB02", "1583-ZZ-1"}));
}

// A second OpenAll returns true without making boards or touching the handles already open.
TEST_F(CollectionTest, OpenAllTwiceMakesTheBoardsOnce) {
    AddBoard(Board("0000AB01"));
    CpinFUSIONControllers boards(Factory());
    ASSERT_TRUE(boards.OpenAll());
    const HidHandle handle = DeviceAt(1);
    ASSERT_TRUE(boards.OpenAll());
    EXPECT_EQ(journal_.created, 1);
    EXPECT_EQ(boards.Boards().size(), 1u);
    EXPECT_TRUE(IsKnownDevice(handle)) << "the second OpenAll leaves the transport alone";
}

// CloseAll closes the transport before the Shutdown calls, so each one finds its handle unknown.
// Boards shut down in key order, so AB01 goes first although it was added second.
TEST_F(CollectionTest, CloseAllClosesTheTransportThenShutsBoardsDownInKeyOrder) {
    AddBoard(Board("0000AB02"));
    AddBoard(Board("0000AB01"));
    CpinFUSIONControllers boards(Factory());
    ASSERT_TRUE(boards.OpenAll());
    boards.CloseAll();
    EXPECT_FALSE(boards.IsOpen());
    EXPECT_TRUE(boards.Boards().empty());
    EXPECT_EQ(DeviceCount(), 0);
    EXPECT_EQ(journal_.shutdowns, (std::vector<std::string>{"0000AB01", "0000AB02"}));
    EXPECT_EQ(journal_.transport_knew_board, (std::vector<bool>{false, false}));
    // Closed, it opens again.
    ASSERT_TRUE(boards.OpenAll());
    EXPECT_EQ(boards.Boards().size(), 2u);
}

TEST_F(CollectionTest, WithoutBoardsStaysClosed) {
    CpinFUSIONControllers boards(Factory());
    // With no board present, OpenAll returns false and the collection stays closed.
    EXPECT_FALSE(boards.OpenAll());
    EXPECT_FALSE(boards.IsOpen());
    EXPECT_TRUE(boards.Boards().empty());
}

TEST_F(CollectionTest, DestructionClosesTheTransport) {
    AddBoard(Board("0000AB01"));
    {
        // A default-made collection builds plain IOWarrior boards; the board's default product id
        // gives the key 03EA.
        CpinFUSIONControllers boards;  // bare IOWarrior boards
        ASSERT_TRUE(boards.OpenAll());
        EXPECT_EQ(boards.Boards().count("03EA-0000AB01"), 1u);
    }
    EXPECT_EQ(DeviceCount(), 0);
}

}  // namespace
}  // namespace velt::test
