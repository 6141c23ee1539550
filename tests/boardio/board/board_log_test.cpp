// The board layer's log: where it goes, its header, its lines, and the
// switch mutex that turns it on from outside.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "boardio/board_log.h"
#include "platform/folders.h"
#include "platform/named_objects.h"
#include "test_support/temp_dir.h"

namespace velt::test {
namespace {

namespace fs = std::filesystem;

// 07/03/12 10:20:30 local time, thread 0x1A2C.
boardio::BoardLogClock FixedClock() {
    std::tm local{};
    local.tm_year = 2012 - 1900;
    local.tm_mon = 6;
    local.tm_mday = 3;
    local.tm_hour = 10;
    local.tm_min = 20;
    local.tm_sec = 30;
    // A value of -1 lets mktime work out daylight saving for itself, so the time of day printed
    // back is the one set here in any local zone.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    // Both lambdas return fixed values, so every write in a test sees the same time and thread and
    // lands in the same file.
    return {[when] { return when; }, [] { return 0x1A2Cu; }};
}

fs::path LogFolder() {
    // Tests remove this folder to start from nothing, and check that it is absent when the log
    // stays off.
    return fs::path(platform::AppDataFolder().path) / "Quillmark Limited" / "Controller Logs";
}

fs::path ExpectedLog() {
    // The day folder and the file name both come from the fixed clock; here the thread id is
    // unpadded upper-case hex, while log lines pad it to eight digits.
    return LogFolder() / "07-03-12" / "pinFUSION Controller - 1A2C.log";
}

std::vector<std::string> Lines(const fs::path& path) {
    // getline drops each line feed, so a file ending in one gives no empty last entry, but a
    // doubled line feed would show up as an empty line.
    std::istringstream text(ReadFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Header lines before the first log line, checked one by one in the first test.
constexpr std::size_t kHeaderLines = 25;

TEST(BoardLogTest, FaultsOfOneThreadAndDayShareOneFileWithOneHeader) {
    const boardio::BoardFault access{boardio::kFaultAccessViolation, 0x0040123A, 2, 1};
    ASSERT_TRUE(boardio::ReportBoardFault(access, "CpinFUSIONController::Write", FixedClock()));
    // Same clock, same thread and day: this report must append to the first file without writing
    // the header again.
    ASSERT_TRUE(
        boardio::ReportBoardFault(access, "CpinFUSIONController::ReadWithQueue", FixedClock()));

    const auto lines = Lines(ExpectedLog());
    // Each access fault gives two lines, the exception line and its explanation, so two reports
    // add four.
    ASSERT_EQ(lines.size(), kHeaderLines + 4);
    const std::string stars(80, '*');
    EXPECT_EQ(lines[0], stars);
    EXPECT_EQ(lines[1], stars);
    EXPECT_EQ(lines[2], "** pinFUSION Controller Log");
    EXPECT_EQ(lines[3], "** --------------------------");
    for (std::size_t i = 4; i < 20; ++i) {
        EXPECT_EQ(lines[i].substr(0, 3), "** ") << "header line " << i;
    }
    EXPECT_TRUE(lines[19].starts_with("** Module Name:     /")) << lines[19];
    EXPECT_EQ(lines[20], "** Thread ID:       1A2C");
    // The process id is printed as unpadded upper-case hex, unlike the thread id in log lines.
    char process[64];
    std::snprintf(process, sizeof process, "** Process ID:      %X",
                  static_cast<unsigned>(getpid()));
    EXPECT_EQ(lines[21], process);
    EXPECT_EQ(lines[22], "** ");
    EXPECT_EQ(lines[23], stars);
    EXPECT_EQ(lines[24], stars);

    // The level number follows the time, and the parameter count and first parameter come from the
    // fault's last two fields.
    EXPECT_EQ(lines[25],
              "07/03/12 10:20:30 3 [00001A2C] [CpinFUSIONController::Write]: "
              "Exception 0xC0000005 at address 0x0040123A: 2 parameters, first parameter 1");
    EXPECT_EQ(
        lines[26],
        "07/03/12 10:20:30 3 [00001A2C] [CpinFUSIONController::Write]: The thread tried to read "
        "from or write to a virtual address for which it does not have the appropriate access.");
    EXPECT_TRUE(lines[27].find("[CpinFUSIONController::ReadWithQueue]: Exception 0xC0000005") !=
                std::string::npos)
        << lines[27];
}

TEST(BoardLogTest, OnlyAccessAndStackFaultsCountAsHandled) {
    struct Case {
        std::uint32_t code;
        bool handled;
        const char* explanation;  // the second line, or null
    };
    const Case cases[] = {
        {boardio::kFaultAccessViolation, true,
         "The thread tried to read from or write to a virtual address for which it does not have "
         "the "
         "appropriate access."},
        {boardio::kFaultStackOverflow, true, "The thread used up its stack."},
        {0xC0000094, false, nullptr},  // integer division by zero
    };
    for (const Case& fault : cases) {
        // Each case starts from an empty log folder, so the header is written again and the line
        // count covers one report only.
        fs::remove_all(LogFolder());
        EXPECT_EQ(boardio::ReportBoardFault({fault.code, 0x1000, 0, 0}, "source", FixedClock()),
                  fault.handled);
        const auto lines = Lines(ExpectedLog());
        // A code that is not handled still logs its exception line, only without an explanation.
        ASSERT_EQ(lines.size(), kHeaderLines + (fault.explanation ? 2 : 1))
            << std::hex << fault.code;
        if (fault.explanation != nullptr) {
            EXPECT_TRUE(lines.back().ends_with(std::string("]: ") + fault.explanation))
                << lines.back();
        }
    }
}

TEST(BoardLogTest, WithoutForceTheSwitchMutexDecides) {
    {
        boardio::BoardLog log(FixedClock());
        // Without force and without the switch mutex the log stays off, so both writes below are
        // dropped and no folder is made.
        log.Open(false);
        EXPECT_FALSE(log.IsEnabled());
        EXPECT_EQ(log.Path(), "");
        log.WriteLine(3, "source", "lost %d", 1);
        log.WriteLine(1, "source", "lost %d", 2);
    }
    EXPECT_FALSE(fs::exists(LogFolder()));

    // Creating the named mutex in this process is enough for the next Open(false) to switch
    // logging on.
    auto switch_on = platform::NamedMutex::Create(boardio::kBoardLogSwitchMutex);
    ASSERT_TRUE(switch_on);
    boardio::BoardLog log(FixedClock());
    log.Open(false);
    EXPECT_TRUE(log.IsEnabled());
    EXPECT_EQ(log.Path(), ExpectedLog().string());
    // Sources shorter than 25 characters are right-aligned.
    log.WriteLine(1, "IOWarrior::Attach", "written %s", "at level 1");
    const auto lines = Lines(ExpectedLog());
    ASSERT_EQ(lines.size(), kHeaderLines + 1);
    EXPECT_EQ(lines.back(),
              "07/03/12 10:20:30 1 [00001A2C] [        IOWarrior::Attach]: written at level 1");
}

TEST(BoardLogTest, LongMessagesAreCutAndEveryLineEndsOnce) {
    boardio::BoardLog log(FixedClock());
    log.Open(true);
    log.WriteLine(3, "s", "%s", std::string(600, 'x').c_str());
    log.WriteLine(3, "s", "ends in a line feed\n");
    const std::string text = ReadFile(ExpectedLog());
    const auto lines = Lines(ExpectedLog());
    ASSERT_EQ(lines.size(), kHeaderLines + 2);
    const std::string& cut = lines[kHeaderLines];
    // 600 characters go in and 499 come out, so the message is cut to that length.
    EXPECT_EQ(cut.substr(cut.find("]: ") + 3), std::string(499, 'x'));
    EXPECT_TRUE(text.ends_with("]: ends in a line feed\n"));
    // A message that already ends in a line feed gets no second one.
    EXPECT_FALSE(text.ends_with("\n\n"));
}

}  // namespace
}  // namespace velt::test
