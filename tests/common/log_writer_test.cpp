/*
 * Checks LogWriter and CPackageLogger against real files: one formatted line for each write, the
 * 27-line header written at each switch-on, cutting of long messages, lost lines while the folder
 * is missing, and whole lines when writers share a file. kLinePattern is the shared check of a
 * line's shape, with groups for the date and time fields, level, thread id, source and message.
 * The PackageLogger tests write under XDG_CONFIG_HOME and depend on whether the named logging
 * mutex is held.
 */
#include "common/log_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/module_interface.h"
#include "platform/named_objects.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using velt::test::ReadFile;
using velt::test::TempDir;

namespace {

// std::getline drops a final line feed without giving an empty extra line, so the count equals the
// number of written lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Date, time, level, thread id, bracketed source, message.
const std::regex kLinePattern(
    R"(^(\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d) (-?\d+) ([0-9a-f]{8}) \[(.*)\] (.*)$)");

// XDG_CONFIG_HOME must be set in the environment.
std::string ModuleLogPath(const std::string& folder = "VELT-CDU",
                          const std::string& file = "VELT-CDU") {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quillmark Limited/" + folder + "/" +
           file;
}

class LogWriterTest : public ::testing::Test {
protected:
    // Each test gets its own folder; the log file appears only when a writer writes to it.
    TempDir dir_{"velt-log"};
    std::string path_ = (dir_.path() / "test.log").string();
};

TEST_F(LogWriterTest, WritesNothingAndCreatesNoFileWhileOff) {
    LogWriter log;
    log.SetLogPath(path_);
    log.WriteLog(0, "Test::Off", "never %d\n", 1);
    // While logging is off, not even the file is created.
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LogWriterTest, LineCarriesDateTimeLevelThreadSourceAndMessage) {
    LogWriter log;
    log.SetLogPath(path_);
    log.SetLogEnabled(1);
    // Switching on already wrote the header, so the new line is whatever follows it.
    const std::string before = ReadFile(path_);
    log.WriteLog(1, "Disclosure", "value %d and %s\n", 42, "text");
    const std::string line = ReadFile(path_).substr(before.size());

    // The pattern's last group stops at a line feed, so the line's end is checked and cut off
    // before matching.
    ASSERT_EQ(line.back(), '\n');
    std::smatch match;
    const std::string body = line.substr(0, line.size() - 1);
    ASSERT_TRUE(std::regex_match(body, match, kLinePattern)) << body;
    // The first field must be 1 to 12 and the fourth at most 23.
    EXPECT_GE(std::stoi(match[1]), 1);
    EXPECT_LE(std::stoi(match[1]), 12);
    EXPECT_LE(std::stoi(match[4]), 23);
    EXPECT_EQ(match[7], "1");
    char tid[16];
    // The thread field is the kernel thread id in eight lowercase hex digits.
    std::snprintf(tid, sizeof(tid), "%.08x", static_cast<unsigned>(::syscall(SYS_gettid)));
    EXPECT_EQ(match[8], tid);
    // The source is padded on the left to 25 characters: "Disclosure" has 10, so 15 spaces come
    // before it.
    EXPECT_EQ(match[9], std::string(15, ' ') + "Disclosure");
    EXPECT_EQ(match[10], "value 42 and text");
}

TEST(LogLineFormat, SourceFieldAndLineEnd) {
    struct Case {
        const char* source;
        const char* message;
        const char* expected_tail;  // from the '[' on
    };
    // A source longer than 25 characters is kept whole, an empty source becomes 25 spaces, and a
    // line feed inside the message is kept, with one added at the end when the message has none.
    const Case cases[] = {
        {"Disclosure", "a\n", "[               Disclosure] a\n"},
        {"CVELTCDUDlg::LoadExternalModule", "b", "[CVELTCDUDlg::LoadExternalModule] b\n"},
        {"", "", "[                         ] \n"},
        {"X", "two\nlines", "[                        X] two\nlines\n"},
    };
    for (const auto& c : cases) {
        const std::string line = velt::log::FormatLine(0, c.source, c.message);
        const auto bracket = line.find('[');
        ASSERT_NE(bracket, std::string::npos) << line;
        EXPECT_EQ(line.substr(bracket), c.expected_tail) << c.source;
    }
}

TEST_F(LogWriterTest, MessageWithoutLineFeedStillGivesOneLinePerCall) {
    LogWriter log;
    log.SetLogPath(path_);
    log.SetLogEnabled(1);
    // The header is counted first, so the check does not depend on its length.
    const std::size_t header = Lines(ReadFile(path_)).size();
    log.WriteLog(0, "Test::Lines", "first");
    log.WriteLog(0, "Test::Lines", "second\n");
    log.WriteLog(0, "Test::Lines", "third");
    const auto lines = Lines(ReadFile(path_));
    ASSERT_EQ(lines.size(), header + 3);
    EXPECT_NE(lines[header].find("] first"), std::string::npos);
    EXPECT_NE(lines[header + 1].find("] second"), std::string::npos);
    EXPECT_NE(lines[header + 2].find("] third"), std::string::npos);
}

TEST_F(LogWriterTest, LongMessageIsCutTo499Characters) {
    LogWriter log;
    log.SetLogPath(path_);
    log.SetLogEnabled(1);
    const std::size_t before = ReadFile(path_).size();
    const std::string long_text(5000, 'x');
    log.WriteLog(0, "Test::Long", "%s", long_text.c_str());
    const std::string line = ReadFile(path_).substr(before);
    const auto message_start = line.find("] ") + 2;
    // 5000 characters are cut to 499, and a line feed still follows.
    EXPECT_EQ(line.substr(message_start), std::string(499, 'x') + "\n");
}

TEST_F(LogWriterTest, HeaderIs27Level1DisclosureLines) {
    const char* old_temp = std::getenv("TEMP");
    const std::string saved_temp = old_temp != nullptr ? old_temp : "";
    // Windows' variables, set here, are not what this system is.
    setenv("APPDATA", "/some/where", 1);
    setenv("OS", "Windows_NT", 1);
    setenv("PROCESSOR_ARCHITECTURE", "AMD64", 1);
    setenv("SystemDrive", "C:", 1);
    setenv("TEMP", std::string(300, 't').c_str(), 1);  // too long: printed empty
    LogWriter log;
    log.SetLogPath(path_);
    log.SetLogEnabled(1);
    // TEMP also steers the temporary folder of later tests.
    if (old_temp != nullptr) {
        setenv("TEMP", saved_temp.c_str(), 1);
    } else {
        unsetenv("TEMP");
    }
    for (const char* name : {"OS", "PROCESSOR_ARCHITECTURE", "SystemDrive"}) {
        unsetenv(name);
    }
    const auto lines = Lines(ReadFile(path_));
    // All 27 header lines are level 1 lines with the source Disclosure.
    ASSERT_EQ(lines.size(), 27u);

    std::vector<std::string> messages;
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kLinePattern)) << line;
        EXPECT_EQ(match[7], "1");
        EXPECT_EQ(match[9], std::string(15, ' ') + "Disclosure");
        messages.push_back(match[10]);
    }
    const std::string stars78(78, '*');
    const std::string stars30(30, '*');
    // A 78-star line opens and closes seven "* " lines, and then 30-star lines frame the General
    // Information title and the system details.
    EXPECT_EQ(messages[0], stars78);
    for (int i = 1; i <= 7; ++i) {
        EXPECT_EQ(messages[i].rfind("* ", 0), 0u) << messages[i];
    }
    EXPECT_EQ(messages[8], stars78);
    EXPECT_EQ(messages[9], stars30);
    EXPECT_EQ(messages[10], "*     General Information     ");
    EXPECT_EQ(messages[11], stars30);
    EXPECT_EQ(messages[12], "* File Version: 3.3.0.0");
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(messages[13], std::string("* Computer Name: ") + host);
    EXPECT_EQ(messages[14], "* WOW64: 0");
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    EXPECT_EQ(messages[15],
              std::string("* Environment OS: ") + names.sysname + " " + names.release);
    EXPECT_EQ(messages[16], std::string("* Processor Architecture: ") + names.machine);
    EXPECT_EQ(messages[17].rfind("* Processor Identifier: ", 0), 0u);
    EXPECT_EQ(messages[18].rfind("* Processor Level: ", 0), 0u);
    EXPECT_EQ(messages[19].rfind("* Processor Revision: ", 0), 0u);
    EXPECT_EQ(messages[20], "* System Drive: /");
    EXPECT_EQ(messages[21].rfind("* System Root: ", 0), 0u);
    EXPECT_EQ(messages[22], "* TEMP Folder: ");
    EXPECT_EQ(messages[23].rfind("* TMP Folder: ", 0), 0u);
    EXPECT_EQ(messages[24], "* APPDATA Folder: " + std::string(std::getenv("XDG_CONFIG_HOME")) +
                                "/Quillmark Limited/VELT-CDU");
    EXPECT_EQ(messages[25], stars30);
    EXPECT_EQ(messages[26], stars30);
}

TEST_F(LogWriterTest, EverySwitchOnAppendsAHeaderAndNeverTruncates) {
    LogWriter log;
    log.SetLogPath(path_);
    log.SetLogEnabled(1);
    log.WriteLog(0, "Test::Keep", "kept\n");
    log.SetLogEnabled(0);
    log.WriteLog(0, "Test::Keep", "dropped\n");
    log.SetLogEnabled(1);
    const auto lines = Lines(ReadFile(path_));
    // Switching on again appends a second 27-line header after the kept line; the line written
    // while off never reaches the file.
    ASSERT_EQ(lines.size(), 27u + 1u + 27u);
    EXPECT_NE(lines[27].find("] kept"), std::string::npos);
    EXPECT_EQ(ReadFile(path_).find("dropped"), std::string::npos);
}

TEST_F(LogWriterTest, UnwritableFolderLosesLinesSilentlyAndLaterLinesTryAgain) {
    const fs::path folder = dir_.path() / "missing";
    const std::string path = (folder / "x.log").string();
    LogWriter log;
    log.SetLogPath(path);
    log.SetLogEnabled(1);
    log.WriteLog(0, "Test::Lost", "lost\n");
    // The missing folder is not created, so the line is lost without an error; once the folder
    // exists, the next write creates the file.
    EXPECT_FALSE(fs::exists(path));

    fs::create_directories(folder);
    log.WriteLog(0, "Test::Lost", "arrives\n");
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("arrives"), std::string::npos);
    EXPECT_EQ(text.find("lost"), std::string::npos);
}

TEST_F(LogWriterTest, WritersSharingAFileNeverInterleaveLines) {
    LogWriter first;
    LogWriter second;
    for (auto* log : {&first, &second}) {
        log->SetLogPath(path_);
        log->SetLogEnabled(1);
    }
    const std::size_t header = Lines(ReadFile(path_)).size();
    // Four threads, two on each writer, write 800 lines in all; every line must still match the
    // whole pattern, and the count must be exact.
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            LogWriter& log = (t % 2 == 0) ? first : second;
            for (int i = 0; i < kLinesEach; ++i) {
                log.WriteLog(0, "Test::Threads", "thread %d line %d %s\n", t, i,
                             std::string(100, 'a' + t).c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = Lines(ReadFile(path_));
    ASSERT_EQ(lines.size(), header + kThreads * kLinesEach);
    for (std::size_t i = header; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], kLinePattern)) << lines[i];
    }
}

TEST(PackageLogger, LogsOnlyWhenTheLoggingMutexIsHeldAtConstruction) {
    const std::string path = ModuleLogPath();
    // Without the named mutex, CPackageLogger writes nothing and creates no file.
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 0);
    {
        CPackageLogger quiet;
        quiet.WriteLog(0, "CPackageWorker::Poll", "nothing\n");
    }
    EXPECT_FALSE(fs::exists(path));

    auto mutex = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 1);
    CPackageLogger logger;
    logger.WriteLog(0, "CPackageWorker::Poll", "first line\n");
    const auto lines = Lines(ReadFile(path));
    // 28 lines are the 27-line header plus the first line.
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_NE(lines[0].find("[               Disclosure] " + std::string(78, '*')),
              std::string::npos);
    EXPECT_NE(lines[27].find("] first line"), std::string::npos);

    // The switch is decided once: the controller stopping logging later does not stop it.
    mutex.reset();
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 0);
    logger.WriteLog(0, "CPackageWorker::Poll", "still logging\n");
    EXPECT_NE(ReadFile(path).find("still logging"), std::string::npos);
}

TEST(PackageLogger, FolderAndFileNamesAreTheCallers) {
    auto mutex = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName);
    ASSERT_NE(mutex, nullptr);
    CPackageLogger logger("SimlinkTest", "Connection.log");
    logger.WriteLog(2, "CPMDGPackageApp::Connect", "hello\n");
    // Level 2 shows as " 2 " in the file named by the caller's folder and file names.
    EXPECT_NE(ReadFile(ModuleLogPath("SimlinkTest", "Connection.log")).find(" 2 "),
              std::string::npos);
}

// LoggingMutexExists reports the mutex only while some handle holds it.
TEST(LoggingMutex, SeenFromAnotherHandleOnlyWhileHeld) {
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 0);
    auto held = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 1);
    held.reset();
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 0);
}

}  // namespace
