// Board information: the EEPROM description with its corrections, shared
// with other processes, the board type, and boards picked by type.

#include <future>

#include "board_fixtures.h"
#include "boardio/board_info.h"
#include "platform/named_objects.h"
#include "test_support/blocking_call.h"

namespace velt::test {
namespace {

using namespace std::chrono_literals;

// The serial of the boards that most tests here start.
constexpr const char* kSerial = "00001234";

struct Range {
    int count;
    int first;
    int last;
    bool operator==(const Range&) const = default;
};

// Keeps only count, first and last of each range, so whole lists compare with ==.
std::vector<Range> Ranges(const boardio::BoardInfo& info) {
    std::vector<Range> ranges;
    for (const auto& range : info.ranges) {
        ranges.push_back({range.count, range.first, range.last});
    }
    return ranges;
}

// One EEPROM content, together with the description the host is expected to derive from it after
// its corrections.
struct DescriptionCase {
    const char* name;
    const char* board;               // velt-vboard BOARD argument
    std::vector<std::string> edits;  // "ADDR HEXBYTES" written into the EEPROM first
    const char* type_text;
    std::uint32_t flags;
    std::vector<Range> ranges;
    int layout;
    const char* date_text;
};

void PrintTo(const DescriptionCase& description, std::ostream* out) {
    *out << description.name;
}

// The EEPROM defaults of velt-vboard: type 33 02 / 33 1A, flags 0x0101,
// range 1 = 1..128, range 2 = 1..10, layout 3, date 15/06/21.
const DescriptionCase kDescriptions[] = {
    {"Default3302",
     "3302:00001234",
     {},
     "3302",
     0x0101,
     {{128, 1, 128}, {10, 1, 10}, {0, 0, 0}, {0, 0, 0}},
     3,
     "15/06/21"},
    {"Default331AGetsFlags16And17",
     "331A:00001234",
     {},
     "331A",
     0x30101,
     {{128, 1, 128}, {10, 1, 10}, {0, 0, 0}, {0, 0, 0}},
     3,
     "15/06/21"},
    {"SwappedTypeBytesOfSerial082E",
     "3302:0000082E",
     {"0x80 4C5A"},
     "3305",
     0x501,
     {{9, 41, 49}, {24, 1, 24}, {4, 2, 5}, {0, 0, 0}},
     2,
     "15/06/21"},
    {"EmptyEEPROM",
     "3302:00001234",
     {"0 " + std::string(512, 'F')},
     "FFFF",
     0,
     {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
     0xFF,
     ""},
    {"Range1EndingAtFFMeans256",
     "3302:00001234",
     {"0x7B 01FF"},
     "3302",
     0x0101,
     {{256, 1, 256}, {10, 1, 10}, {0, 0, 0}, {0, 0, 0}},
     3,
     "15/06/21"},
    {"Range1StartingAt2WithoutEnd",
     "3302:00001234",
     {"0x7B 0200"},
     "3302",
     0x0101,
     {{255, 2, 256}, {10, 1, 10}, {0, 0, 0}, {0, 0, 0}},
     3,
     "15/06/21"},
    {"DateNumbers7_3_12",
     "3302:00001234",
     {"0x83 07030C"},
     "3302",
     0x0101,
     {{128, 1, 128}, {10, 1, 10}, {0, 0, 0}, {0, 0, 0}},
     3,
     "07/03/12"},
    {"DateNumber200GivesNoDate",
     "3302:00001234",
     {"0x83 0703C8"},
     "3302",
     0x0101,
     {{128, 1, 128}, {10, 1, 10}, {0, 0, 0}, {0, 0, 0}},
     3,
     ""},
    // Flags 0x2501: ranges 2, 1, 3 and 4; range 4 counts from a first that is not 0.
    {"AllFourRanges",
     "3302:00001234",
     {"0x65 0125", "0x67 0304", "0x63 0509"},
     "3302",
     0x2501,
     {{128, 1, 128}, {10, 1, 10}, {2, 3, 4}, {5, 5, 9}},
     3,
     "15/06/21"},
    {"Type330AWithOldLayoutGetsRange4",
     "3302:00001234",
     {"0x80 330A", "0x7B C2C3"},
     "330A",
     0x0101,
     {{3, 0xC1, 0xC3}, {10, 1, 10}, {0, 0, 0}, {2, 15, 16}},
     3,
     "15/06/21"},
    {"Type332FWithOldLayoutIsReplaced",
     "3302:00001234",
     {"0x80 332F"},
     "332F",
     0x101,
     {{16, 1, 16}, {46, 1, 46}, {0, 0, 0}, {0, 0, 0}},
     4,
     "15/06/21"},
    {"Type332DWithLayout1EndsRange1At8",
     "3302:00001234",
     {"0x80 332D", "0x7F 01"},
     "332D",
     0x0101,
     {{8, 1, 8}, {10, 1, 10}, {0, 0, 0}, {0, 0, 0}},
     1,
     "15/06/21"},
};

class BoardDescriptionTest : public VboardTest,
                             public ::testing::WithParamInterface<DescriptionCase> {};

TEST_P(BoardDescriptionTest, ReadsAndCorrectsTheEEPROM) {
    const DescriptionCase& expected = GetParam();
    // The serial follows the five characters of "TYPE:", so "3302:0000082E" gives "0000082E".
    const std::string serial = std::string(expected.board).substr(5);
    std::vector<std::string> edits;
    // Each edit becomes an eeprom command to velt-vboard, sent before the host opens the board.
    for (const auto& edit : expected.edits) {
        edits.push_back("eeprom " + serial + " " + edit);
    }
    ASSERT_TRUE(StartBoards({expected.board}, edits));
    auto* board = Board(serial);
    ASSERT_NE(board, nullptr);

    boardio::BoardInfo info{};
    // GetBoardInfo fills every field compared below.
    ASSERT_TRUE(board->GetBoardInfo(&info));
    EXPECT_STREQ(info.type_text, expected.type_text);
    EXPECT_EQ(info.feature_flags, expected.flags);
    EXPECT_EQ(Ranges(info), expected.ranges);
    EXPECT_EQ(info.layout_level, expected.layout);
    EXPECT_STREQ(info.date_text, expected.date_text);

    // The two type bytes, printed as two upper-case hex digits each, must spell the type text;
    // 0x33 and 0x1A give "331A".
    int t0 = -1, t1 = -1;
    ASSERT_TRUE(board->GetBoardType(&t0, &t1));
    std::string text;
    ASSERT_TRUE(board->GetBoardTypeText(&text));
    EXPECT_EQ(text, expected.type_text);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%.02X%.02X", static_cast<unsigned>(t0),
                  static_cast<unsigned>(t1));
    EXPECT_STREQ(digits, expected.type_text);
    // I2C was off before the read and is off again.
    EXPECT_FALSE(board->IsI2CEnabled());
    // velt-vboard confirms that the board itself was told off, not only the host's marker.
    EXPECT_FALSE(State(serial).i2c_on);
}

INSTANTIATE_TEST_SUITE_P(Eeproms, BoardDescriptionTest, ::testing::ValuesIn(kDescriptions),
                         [](const auto& info) { return std::string(info.param.name); });

class BoardInfoTest : public VboardTest {};

// This process reads the EEPROM first and publishes the block. A second process, the peer, then
// answers from that block.
TEST_F(BoardInfoTest, SecondProcessTakesThePublishedBlockAndNeverTheEEPROM) {
    ASSERT_TRUE(StartBoards({std::string("331A:") + kSerial}));
    ASSERT_TRUE(Board(kSerial)->ReadBoardInfo());
    // What the EEPROM says now is not what the published block says.
    ASSERT_EQ(Command(std::string("eeprom ") + kSerial + " 0x80 3302"), "ok");
    {
        // The peer answers with the type text and the date.
        BoardPeer peer;
        ASSERT_EQ(peer.Command("open"), "opened 1");
        EXPECT_EQ(peer.Command(std::string("info ") + kSerial), "331A 15/06/21");
    }
    // Once nobody holds the block, the EEPROM is read again.
    boards_.reset();
    BoardPeer peer;
    ASSERT_EQ(peer.Command("open"), "opened 1");
    // The edited type, 3302, shows that the EEPROM was read rather than an old block.
    EXPECT_EQ(peer.Command(std::string("info ") + kSerial), "3302 15/06/21");
}

// A second copy with a runtime folder of its own reads the board's EEPROM
// before it finds the board locked; it must leave the I2C function on that
// the first copy switched on, or the first copy's sensor reads stop.
TEST_F(BoardInfoTest, EEPROMReadOfACopyWithAnotherRuntimeFolderLeavesI2COn) {
    ASSERT_TRUE(StartBoards({std::string("331A:") + kSerial}));
    // The first copy, this process, switches I2C on.
    ASSERT_TRUE(Board(kSerial)->EnableI2C(true));
    TempDir other_runtime{"velt-rt"};
    // XDG_RUNTIME_DIR gives the peer a runtime folder of its own in place of this process's.
    BoardPeer peer({}, {"XDG_RUNTIME_DIR=" + other_runtime.path().string()});
    ASSERT_EQ(peer.Command("open"), "opened 1");
    EXPECT_EQ(peer.Command(std::string("info ") + kSerial), "331A 15/06/21");
    // velt-vboard still reports I2C on after the peer's info read.
    EXPECT_TRUE(State(kSerial).i2c_on);
}

TEST_F(BoardInfoTest, ReadWaitsWhileAnotherProcessHoldsTheGlobalLock) {
    ASSERT_TRUE(StartBoards({std::string("331A:") + kSerial}));
    auto* board = Board(kSerial);
    // Holding the global lock under the board's name keeps ReadBoardInfo waiting.
    auto held = platform::NamedMutex::Create(board->GlobalLockName());
    ASSERT_TRUE(held);
    auto read = std::async(std::launch::async, [board] { return board->ReadBoardInfo(); });
    // 150 ms later the read is still waiting.
    EXPECT_EQ(read.wait_for(150ms), std::future_status::timeout);
    EXPECT_FALSE(State(kSerial).i2c_on);  // not even started
    // Releasing the lock lets the read go ahead and succeed.
    held.reset();
    ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(read.get());
    // The read does not leave the global lock behind.
    EXPECT_FALSE(platform::NamedMutex::Exists(board->GlobalLockName()));
}

TEST_F(BoardInfoTest, WaitForTheGlobalLockEndsWhenTheBoardLeavesTheTransport) {
    ASSERT_TRUE(StartBoards({std::string("331A:") + kSerial}));
    auto* board = Board(kSerial);
    auto held = platform::NamedMutex::Create(board->GlobalLockName());
    ASSERT_TRUE(held);
    // The read blocks on the held lock.
    BlockingCall<bool> read([board] { return board->ReadBoardInfo(); });
    ASSERT_TRUE(read.Blocked());
    // Closing the transport ends the wait, and the read reports failure.
    boardio::CloseAllDevices();
    ASSERT_TRUE(read.Returned(kPatience));
    EXPECT_FALSE(read.Get());
}

TEST_F(BoardInfoTest, BoardsArePickedByType) {
    // Boards 00000033 and 00000044 get their type bytes changed to 33 10 and FF 1A before the host
    // opens them.
    ASSERT_TRUE(StartBoards({"3302:00000011", "331A:00000022", "331A:00000033", "331A:00000044"},
                            {"eeprom 00000033 0x80 3310", "eeprom 00000044 0x80 FF1A"}));
    // Lists the serials found, checking each key against its board's own serial.
    const auto names = [](const boardio::BoardsBySerial& found) {
        std::vector<std::string> serials;
        for (const auto& [serial, board] : found) {
            EXPECT_EQ(board->GetSerial(), serial);
            serials.push_back(serial);
        }
        return serials;
    };
    // Only 00000011 and 00000022 still carry one of the requested types.
    EXPECT_EQ(names(boardio::FindByTypes(*boards_, {"3302", "331A"})),
              std::vector<std::string>({"00000011", "00000022"}));
    // The result holds 00000022 once, even though its type was given in two spellings.
    EXPECT_EQ(names(boardio::FindByTypes(*boards_, {"331a", "331A"})),
              std::vector<std::string>({"00000022"}));
    EXPECT_EQ(names(boardio::FindByType(*boards_, 0x33, 0x10)),
              std::vector<std::string>({"00000033"}));
    // FindByType finds nothing for FF 1A, although that is what 00000044's EEPROM was edited to.
    EXPECT_TRUE(boardio::FindByType(*boards_, 0xFF, 0x1A).empty());
}

// A board whose EEPROM never acknowledges.
class BoardInfoFailureTest : public FakeBoardTest {};

TEST_F(BoardInfoFailureTest, FailedEEPROMReadPublishesNothingAndLeavesI2COn) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    // Every I2C write and read is answered with the 0x80 failure bit.
    ScriptedBoard scripted(board, [](const Report& request) -> std::vector<Report> {
        if (request[0] == 0x02 || request[0] == 0x03) {
            Report reply(8, 0);
            reply[0] = request[0];
            reply[1] = 0x80;
            return {reply};
        }
        return {};
    });
    // ReadBoardInfo switches I2C on by itself, and the EEPROM read then fails.
    EXPECT_FALSE(controller.ReadBoardInfo());
    int t0 = -1, t1 = -1;
    // Devices 1 and 2 both fail, and the type text output keeps its old value.
    EXPECT_FALSE(controller.GetBoardType(&t0, &t1, 1));
    EXPECT_FALSE(controller.GetBoardType(&t0, &t1, 2));
    std::string text = "unchanged";
    EXPECT_FALSE(controller.GetBoardTypeText(&text));
    EXPECT_EQ(text, "unchanged");

    // I2C stays on after the failure, and the global lock is gone.
    EXPECT_TRUE(controller.IsI2CEnabled());
    EXPECT_FALSE(platform::NamedMutex::Exists(controller.GlobalLockName()));
    boardio::CpinFUSIONController other;
    other.Attach(controller.Handle());
    // Nothing was published for another object to fetch.
    EXPECT_FALSE(other.FetchBoardInfo());
    // The shutdown lets go of the marker.
    controller.Shutdown();
    // The other object, which holds no marker, now sees I2C off.
    EXPECT_FALSE(other.IsI2CEnabled());
}

TEST_F(BoardInfoFailureTest, OtherMemoryDevicesAreReadDirectlyAndCached) {
    FakeBoard& board = AddBoard();
    auto& controller = OpenController(board);
    // Writes are acknowledged, and reads return 0x44, 0x55.
    ScriptedBoard scripted(board, [](const Report& request) -> std::vector<Report> {
        Report reply(8, 0);
        reply[0] = request[0];
        if (request[0] == 0x02) {
            reply[1] = 0x02;
            return {reply};
        }
        if (request[0] == 0x03) {
            reply[1] = 0x02;
            reply[2] = 0x44;
            reply[3] = 0x55;
            return {reply};
        }
        return {};
    });
    int t0 = -1, t1 = -1;
    // Device 4's type comes from bytes 2 and 3 of the read reply.
    ASSERT_TRUE(controller.GetBoardType(&t0, &t1, 4));
    EXPECT_EQ(std::pair(t0, t1), std::pair(0x44, 0x55));
    // Device 4 answers at 0xA6 / 0xA7; I2C was switched on for the read only.
    ASSERT_TRUE(Eventually([&scripted] { return scripted.Requests().size() == 4; }));
    EXPECT_EQ(scripted.Requests(),
              (std::vector<Report>{
                  Report{0x01, 0x01, 0, 0, 0, 0, 0, 0}, Report{0x02, 0x82, 0xA6, 0x80, 0, 0, 0, 0},
                  Report{0x03, 0x02, 0xA7, 0, 0, 0, 0, 0}, Report{0x01, 0x00, 0, 0, 0, 0, 0, 0}}));
    // I2C is back off.
    EXPECT_FALSE(controller.IsI2CEnabled());
    // Again from the cache, without the board.
    std::string text;
    // The cached bytes give the text as two hex digits each: "4455".
    ASSERT_TRUE(controller.GetBoardTypeText(&text, 4));
    EXPECT_EQ(text, "4455");
    // The 50 ms pause gives any late request time to be recorded, and the count stays at 4.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(scripted.Requests().size(), 4u);
}

}  // namespace
}  // namespace velt::test
