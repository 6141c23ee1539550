// What boards and descriptors that do not follow the protocol get from the
// transport: reports padded or cut to the pipe's length, boards skipped, and
// never a crash or a hang.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "hid/virtual_board_descriptor.h"
#include "transport_fixture.h"

namespace velt::test {
namespace {

using namespace boardio;
using namespace std::chrono_literals;

// Pipe 1 has an input length of 8: a 3-byte packet comes back zero-padded to 8, an 11-byte one is
// cut to its first 8, and an 8-byte one with an unfamiliar first byte passes unchanged.
TEST_F(TransportTest, ReportsOfTheWrongLengthArriveWithThePipesLength) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    // A one-second timeout turns a missing report into a failed read instead of a hang.
    ASSERT_TRUE(SetReadTimeout(handle, 1000));
    const struct {
        Report sent;
        Report read;
    } cases[] = {
        {{0x19, 1, 2}, {0x19, 1, 2, 0, 0, 0, 0, 0}},
        {{0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0x1A, 1, 2, 3, 4, 5, 6, 7}},
        {{0x77, 9, 9, 9, 9, 9, 9, 9},
         {0x77, 9, 9, 9, 9, 9, 9, 9}},  // unknown ids are the caller's affair
    };
    for (const auto& c : cases) {
        board.Send(1, c.sent);
        // Prefilled with 0xEE, so padding is shown to be written as zeros rather than left as it
        // was.
        Report report(8, 0xEE);
        ASSERT_EQ(ReadReports(handle, 1, report.data(), 8), 8u);
        EXPECT_EQ(report, c.read);
    }
}

TEST_F(TransportTest, EmptyPacketFailsTheWaitingReadButNotTheBoard) {
    FakeBoard& board = AddBoard();
    const HidHandle handle = OpenWith(board);
    board.Send(1, {});
    // The host must have taken the empty packet before the real report is sent, so the read that
    // follows sees only the real report.
    ASSERT_TRUE(board.WaitUntilConsumed(1));
    board.Send(1, {0x19, 5, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(SetReadTimeout(handle, 1000));
    Report report(8);
    ASSERT_EQ(ReadReports(handle, 1, report.data(), 8), 8u);
    EXPECT_EQ(report[1], 5);
    const Report ports = {0, 1, 2, 3, 4};
    // A write on pipe 0 with its length of 5 shows that the board still works after the empty
    // packet.
    EXPECT_EQ(WriteReports(handle, 0, ports.data(), 5), 5u);
}

// Each board but 0000AB01 has one defect, and only 0000AB01 may be handed out.
TEST_F(TransportTest, BoardsThatCannotWorkAreNotHandedOut) {
    AddBoard(Board("0000AB01"));
    FakeBoardSetup no_pipe0 = Board("0000AB02");
    no_pipe0.output_length[0] = 8;  // both interfaces look like pipe 1
    AddBoard(no_pipe0);
    // Differs only in Board's second argument, which the transport tests show becomes the product
    // id.
    FakeBoardSetup foreign = Board("0000AB03", 0x1500);
    AddBoard(foreign);
    AddBoard(Board("0000AB04"));
    // The descriptor stays but its pipe 1 socket file is removed, so the board cannot be
    // connected.
    std::filesystem::remove(folder_.path() / "0000AB04.pipe1");  // descriptor left, socket gone
    FakeBoard& garbage = AddBoard(Board("0000AB05"));
    // Non-text bytes followed by an empty vendor_id; sizeof minus 1 drops the terminating NUL but
    // keeps the embedded one.
    const char junk[] = "\x7F\x00\xFF garbage\nvendor_id=\n";
    garbage.PublishDescriptor(std::string(junk, sizeof junk - 1));

    ASSERT_NE(OpenAllDevices(), nullptr);
    EXPECT_EQ(DeviceCount(), 1);
    EXPECT_NE(HandleOf("0000AB01"), nullptr);
}

// Three boards: a serial with a dash, an empty serial, and one longer than the usual eight
// characters.
TEST_F(TransportTest, SerialNumbersPassAsTextWhateverTheirForm) {
    AddBoard(Board("ZZ-1"));
    FakeBoard& none = AddBoard(Board("NOSERIAL"));
    std::string text = none.DescriptorText();
    // 15 is the length of "serial=NOSERIAL" (7 + 8), so the whole line's value is replaced by an
    // empty one.
    text.replace(text.find("serial=NOSERIAL"), 15, "serial=");
    none.PublishDescriptor(text);
    FakeBoard& long_serial = AddBoard(Board("0000AB01"));
    text = long_serial.DescriptorText();
    // Same 15 characters; the serial becomes 0000AB01234, which the check below expects back as
    // 0000AB01.
    text.replace(text.find("serial=0000AB01"), 15, "serial=0000AB01234");
    long_serial.PublishDescriptor(text);

    ASSERT_NE(OpenAllDevices(), nullptr);
    ASSERT_EQ(DeviceCount(), 3);
    std::set<std::u16string> serials;
    int without = 0;
    for (int i = 1; i <= 3; ++i) {
        char16_t serial[kSerialNumberChars];
        // Filled with 'x' so the failing call is shown to zero the whole buffer.
        std::fill(std::begin(serial), std::end(serial), u'x');
        if (SerialNumber(DeviceAt(i), serial)) {
            serials.insert(serial);
        } else {
            ++without;
            EXPECT_EQ(std::u16string(serial, kSerialNumberChars),
                      std::u16string(kSerialNumberChars, u'\0'));
        }
        // A board without a serial is no error: every call must leave kErrorSuccess.
        EXPECT_EQ(LastError(), kErrorSuccess);
    }
    EXPECT_EQ(without, 1);
    EXPECT_EQ(serials, (std::set<std::u16string>{u"ZZ-1", u"0000AB01"}));
}

// The descriptor reader on its own: every field must be there and usable.
TEST(VirtualBoardDescriptorTest, AcceptsOnlyCompleteUsableDescriptors) {
    // Every field the reader needs, once each; the cases below change one line of it.
    const std::string good =
        "vendor_id=0x07C0\nproduct_id=0x03EA\nversion=0x0102\nserial=0000AB01\n"
        "pipe0=0000AB01.pipe0\npipe1=0000AB01.pipe1\n"
        "pipe0_input_length=5\npipe0_output_length=5\npipe1_input_length=8\npipe1_output_length="
        "8\n";
    // Replaces the value of the first "key=" line up to its newline; "pipe1=" does not match
    // "pipe1_input_length=", so each key hits its own line.
    auto with = [&good](const std::string& key, const std::string& value) {
        std::string text = good;
        const auto at = text.find(key + "=");
        const auto end = text.find('\n', at);
        return text.replace(at, end - at, key + "=" + value);
    };
    // Removes the whole line of the key, its newline included.
    auto without = [&good](const std::string& key) {
        std::string text = good;
        const auto at = text.find(key + "=");
        return text.erase(at, text.find('\n', at) - at + 1);
    };
    const struct {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        {"complete", good, true},
        {"unknown keys and blank lines", "colour=red\n\n" + good + "# note\n", true},
        {"decimal numbers", with("product_id", "1002"), true},
        {"CRLF lines",
         [&] {
             std::string t;
             for (char c : good) {
                 if (c == '\n') t += '\r';
                 t += c;
             }
             return t;
         }(),
         true},
        {"empty serial", with("serial", ""), true},
        {"no vendor", without("vendor_id"), false},
        {"no serial", without("serial"), false},
        {"no pipe1", without("pipe1"), false},
        {"no length", without("pipe1_input_length"), false},
        {"vendor not a number", with("vendor_id", "0x07G0"), false},
        {"vendor above 16 bits", with("vendor_id", "0x107C0"), false},
        {"negative version", with("version", "-1"), false},
        {"length above 64", with("pipe1_input_length", "65"), false},
        {"length with junk", with("pipe1_input_length", "8 bytes"), false},
        {"socket in a sub-folder", with("pipe0", "sub/0000AB01.pipe0"), false},
        {"socket outside the folder", with("pipe0", "../0000AB01.pipe0"), false},
        {"socket absolute", with("pipe1", "/tmp/x"), false},
        {"socket empty", with("pipe1", ""), false},
        {"empty text", "", false},
        {"binary junk", std::string("\0\xFF\x01=\x02\n", 6), false},
    };
    for (const auto& c : cases) {
        std::string problem;
        const auto board = boardio::hid::ParseVirtualBoardDescriptor(c.text, &problem);
        EXPECT_EQ(board.has_value(), c.accepted) << c.what << ": " << problem;
        // A problem text is written exactly when the descriptor is refused.
        EXPECT_EQ(problem.empty(), c.accepted) << c.what;
    }
    // A null problem pointer is accepted; the fields then come back as parsed, the serial as
    // UTF-16.
    const auto board = boardio::hid::ParseVirtualBoardDescriptor(good, nullptr);
    ASSERT_TRUE(board.has_value());
    EXPECT_EQ(board->vendor_id, 0x07C0);
    EXPECT_EQ(board->product_id, 0x03EA);
    EXPECT_EQ(board->version, 0x0102);
    EXPECT_EQ(board->serial, u"0000AB01");
    EXPECT_EQ(board->pipe_socket[1], "0000AB01.pipe1");
    EXPECT_EQ(board->output_length[0], 5u);
    EXPECT_EQ(board->input_length[1], 8u);
}

}  // namespace
}  // namespace velt::test
