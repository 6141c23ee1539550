// Board setups, the command line and control lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_setup.h"
#include "command_line.h"
#include "control_command.h"

namespace velt::vboard {
namespace {

// Serials are upper-cased and padded to eight hex digits. The product id defaults to 0x03EA when
// left out, and it may be decimal or hex with 0x or 0X, with 0 allowed.
TEST(BoardSetupText, ValidSpecsAreNormalised) {
    struct Case {
        const char* text;
        BoardType type;
        const char* serial;
        uint16_t product_id;
    };
    const Case cases[] = {
        {"3302:0000AB01", BoardType::k3302, "0000AB01", 0x03EA},
        {"331a:ab01", BoardType::k331A, "0000AB01", 0x03EA},
        {"331A:1:1000", BoardType::k331A, "00000001", 1000},
        {"3302:FFFFFFFF:0x1583", BoardType::k3302, "FFFFFFFF", 0x1583},
        {"3302:12:0XFFFF", BoardType::k3302, "00000012", 0xFFFF},
        {"3302:12:0", BoardType::k3302, "00000012", 0},
    };
    for (const auto& c : cases) {
        const auto result = ParseBoardSetup(c.text);
        ASSERT_TRUE(result.setup) << c.text << ": " << result.error;
        EXPECT_EQ(result.setup->type, c.type) << c.text;
        EXPECT_EQ(result.setup->serial, c.serial) << c.text;
        EXPECT_EQ(result.setup->product_id, c.product_id) << c.text;
    }
}

// A spec needs two or three colon-separated fields and a serial of one to eight hex digits,
// although '000' is refused where '1' passes. The product id must be 0 to 0xFFFF, with no sign, no
// empty part and no stray letters. The error quotes the faulty part.
TEST(BoardSetupText, InvalidSpecsSayWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error_has;
    };
    const Case cases[] = {
        {"3302", "TYPE:SERIAL"},
        {"3302:1:2:3", "TYPE:SERIAL"},
        {"3303:1", "board type '3303'"},
        {":1", "board type ''"},
        {"3302:", "serial number ''"},
        {"3302:123456789", "serial number '123456789'"},
        {"3302:12G4", "serial number '12G4'"},
        {"3302:000", "serial number '000'"},
        {"3302:-1", "serial number '-1'"},
        {"3302:1:65536", "product id '65536'"},
        {"3302:1:0x10000", "product id"},
        {"3302:1:0x", "product id"},
        {"3302:1:+5", "product id"},
        {"3302:1:", "product id ''"},
        {"3302:1:12ab", "product id"},
    };
    for (const auto& c : cases) {
        const auto result = ParseBoardSetup(c.text);
        EXPECT_FALSE(result.setup) << c.text;
        EXPECT_NE(result.error.find(c.error_has), std::string::npos)
            << c.text << ": " << result.error;
    }
}

TEST(CommandLineText, RunAndControlForms) {
    // Options may come before or after the board specs, and --dir takes its folder either as the
    // next word or after '='.
    auto line = ParseCommandLine({"--dir", "/x", "3302:1", "331A:2:0x3E8"});
    ASSERT_EQ(line.mode, CommandLine::Mode::kRun) << line.error;
    EXPECT_EQ(line.dir, "/x");
    ASSERT_EQ(line.boards.size(), 2u);
    EXPECT_EQ(line.boards[1].product_id, 0x3E8);
    EXPECT_FALSE(line.fast) << "a real board's timing unless asked";

    line = ParseCommandLine({"3302:1", "--dir=/y", "--fast"});
    ASSERT_EQ(line.mode, CommandLine::Mode::kRun) << line.error;
    EXPECT_EQ(line.dir, "/y");
    EXPECT_TRUE(line.fast);

    line = ParseCommandLine({"3302:1"});
    ASSERT_EQ(line.mode, CommandLine::Mode::kRun);
    // Without --dir no folder is set at all.
    EXPECT_FALSE(line.dir);

    // In the ctl form, a --dir before the command belongs to the tool, and the remaining words are
    // joined with single spaces into one control line.
    line = ParseCommandLine({"ctl", "--dir", "/z", "press", "ab01", "5"});
    ASSERT_EQ(line.mode, CommandLine::Mode::kCtl) << line.error;
    EXPECT_EQ(line.dir, "/z");
    EXPECT_EQ(line.control_line, "press ab01 5");

    line = ParseCommandLine({"ctl", "state", "--dir"});
    ASSERT_EQ(line.mode, CommandLine::Mode::kCtl) << "words after the command are its own";
    EXPECT_EQ(line.control_line, "state --dir");

    EXPECT_EQ(ParseCommandLine({"--help"}).mode, CommandLine::Mode::kHelp);

    line = ParseCommandLine({"3302:1", "--gui"});
    ASSERT_EQ(line.mode, CommandLine::Mode::kRun) << line.error;
    EXPECT_TRUE(line.gui);
    EXPECT_FALSE(ParseCommandLine({"3302:1"}).gui);
}

// Duplicate serials are found after normalising, so '1' and '0001' clash; a bad board spec reports
// its own parse error.
TEST(CommandLineText, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* error_has;
    };
    const Case cases[] = {
        {{}, "no board"},
        {{"--dir", "/x"}, "no board"},
        {{"--dir"}, "--dir needs a folder"},
        {{"--dir=", "3302:1"}, "--dir needs a folder"},
        {{"--verbose", "3302:1"}, "unknown option '--verbose'"},
        {{"3302:1", "331A:0001"}, "serial number 00000001 is given twice"},
        {{"3302:1", "3302:x"}, "serial number 'x'"},
        {{"ctl"}, "ctl needs a command"},
        {{"ctl", "--dir", "/x"}, "ctl needs a command"},
    };
    for (const auto& c : cases) {
        const auto line = ParseCommandLine(c.args);
        EXPECT_EQ(line.mode, CommandLine::Mode::kError) << c.error_has;
        EXPECT_NE(line.error.find(c.error_has), std::string::npos) << line.error;
    }
}

// Surrounding spaces, tabs and carriage returns are ignored. A switch number may be decimal or
// hex, and a trailing 'p' sets plain, so 0x41p gives 65 with plain set.
TEST(ControlLineText, WellFormedLines) {
    using Verb = ControlCommand::Verb;
    struct Case {
        const char* line;
        Verb verb;
        const char* serial;
        uint32_t value;
        std::vector<uint8_t> bytes;
        bool plain = false;
    };
    const Case cases[] = {
        {"press ab01 5", Verb::kPress, "0000AB01", 5, {}},
        {"press ab01 63p", Verb::kPress, "0000AB01", 63, {}, true},
        {"release ab01 0x41p", Verb::kRelease, "0000AB01", 65, {}, true},
        {"  release\t0000AB01   0x80 \r", Verb::kRelease, "0000AB01", 128, {}},
        {"press 0000082E 13\r\r", Verb::kPress, "0000082E", 13, {}},
        {"press 1 2 \r \t\r", Verb::kPress, "00000001", 2, {}},
        {"brightness 1 4095", Verb::kBrightness, "00000001", 4095, {}},
        {"brightness 1 0", Verb::kBrightness, "00000001", 0, {}},
        {"eeprom 1 0x80 33021a", Verb::kEeprom, "00000001", 0x80, {0x33, 0x02, 0x1A}},
        {"eeprom 1 254 FFFF", Verb::kEeprom, "00000001", 254, {0xFF, 0xFF}},
        {"unplug 1", Verb::kUnplug, "00000001", 0, {}},
        {"plug 1", Verb::kPlug, "00000001", 0, {}},
        {"state 1", Verb::kState, "00000001", 0, {}},
        {"help", Verb::kHelp, "", 0, {}},
        {"quit", Verb::kQuit, "", 0, {}},
    };
    // Commands that take no number leave value 0 and bytes empty, and help and quit also leave the
    // serial empty.
    for (const auto& c : cases) {
        const auto command = ParseControlLine(c.line);
        EXPECT_EQ(command.verb, c.verb) << c.line << ": " << command.error;
        EXPECT_EQ(command.serial, c.serial) << c.line;
        EXPECT_EQ(command.value, c.value) << c.line;
        EXPECT_EQ(command.bytes, c.bytes) << c.line;
        EXPECT_EQ(command.plain, c.plain) << c.line;
    }
}

// Verbs are matched in lower case only, and each takes an exact number of words. Switches run 1 to
// 128, brightness 0 to 4095 and addresses 0 to 255. Bytes must come as whole hex pairs and must
// fit in the EEPROM, so address 255 with two bytes fails while 254 with two bytes passes.
TEST(ControlLineText, MalformedLinesSayWhy) {
    struct Case {
        const char* line;
        const char* error_has;
    };
    const Case cases[] = {
        {"", "empty line"},
        {"   ", "empty line"},
        {"frobnicate 1", "unknown command 'frobnicate'"},
        {"PRESS 1 1", "unknown command 'PRESS'"},
        {"press", "usage: press SERIAL N"},
        {"press 1", "usage: press SERIAL N"},
        {"press 1 2 3", "usage: press SERIAL N"},
        {"quit now", "usage: quit"},
        {"press zz 1", "'zz' is not a serial number"},
        {"press 1 0", "switch '0' is not 1 to 128"},
        {"press 1 129", "switch '129'"},
        {"press 1 -1", "switch '-1'"},
        {"press 1 p", "switch 'p'"},
        {"press 1 63pp", "switch '63pp'"},
        {"press 1 129p", "switch '129p'"},
        {"brightness 1 4096", "brightness '4096' is not 0 to 4095"},
        {"eeprom 1 256 00", "address '256' is not 0 to 255"},
        {"eeprom 1 0 123", "'123' is not pairs of hex digits"},
        {"eeprom 1 0 zz", "'zz' is not pairs of hex digits"},
        {"eeprom 1 255 0102", "past the end of the EEPROM"},
        {"state", "usage: state SERIAL"},
    };
    for (const auto& c : cases) {
        const auto command = ParseControlLine(c.line);
        // Every failure gives verb kInvalid, with the reason in error.
        EXPECT_EQ(command.verb, ControlCommand::Verb::kInvalid) << c.line;
        EXPECT_NE(command.error.find(c.error_has), std::string::npos)
            << "'" << c.line << "': " << command.error;
    }
}

// The help text must name every command's usage on a single line.
TEST(ControlLineText, HelpIsOneLineNamingEveryCommand) {
    const std::string help = HelpText();
    EXPECT_EQ(help.find('\n'), std::string::npos);
    for (const char* usage :
         {"press SERIAL N[p]", "release SERIAL N[p]", "brightness SERIAL RAW",
          "eeprom SERIAL ADDR HEXBYTES", "unplug SERIAL", "plug SERIAL", "state SERIAL", "quit"}) {
        EXPECT_NE(help.find(usage), std::string::npos) << usage;
    }
}

}  // namespace
}  // namespace velt::vboard
