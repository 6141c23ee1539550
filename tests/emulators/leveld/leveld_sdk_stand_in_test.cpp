// LVLDSDK.so, the Level-D SDK stand-in, called as the Level-D module calls it.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynamic_library.h"
#include "test_support/temp_dir.h"

namespace {

using SessionProc = int32_t (*)(int32_t, int32_t);
using CommandProc = int32_t (*)(int32_t, int32_t);
using ReadDataProc = int32_t (*)(void*);

// Size in bytes of the block ReadLVLDData fills. The data files and buffers in the tests are sized
// against it, including one byte short of it.
constexpr std::size_t kBlockSize = 1720;

// Nanoseconds on CLOCK_MONOTONIC. Readings taken before and after the calls bracket the stamps in
// calls.log. For example, tv_sec 2 and tv_nsec 5 give 2000000005.
int64_t MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct LogLine {
    int64_t nanoseconds = -1;
    std::string call;  // "<function> <first> <second>"
};

// Parses calls.log in dir into one LogLine per text line. Each line must hold exactly a stamp and
// three words. Any other shape records a non-fatal failure, and the line is still kept. For
// example, "123 LVLDSession 1 202" gives nanoseconds 123 and call "LVLDSession 1 202".
std::vector<LogLine> ReadCallsLog(const std::filesystem::path& dir) {
    std::istringstream log(velt::test::ReadFile(dir / "calls.log"));
    std::vector<LogLine> lines;
    for (std::string text; std::getline(log, text);) {
        LogLine line;
        std::istringstream fields(text);
        std::string function, first, second, extra;
        fields >> line.nanoseconds >> function >> first >> second;
        EXPECT_FALSE(fields.fail()) << "malformed line: " << text;
        // Reading a fifth field succeeds only when the line has extra words, so this catches lines
        // that are too long.
        EXPECT_FALSE(fields >> extra) << "malformed line: " << text;
        line.call = function + " " + first + " " + second;
        lines.push_back(line);
    }
    return lines;
}

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Cleared before each test so a value left in the process environment cannot turn the
        // emulator folder on for a test that expects it off.
        unsetenv("LVLDSDK_EMULATOR_DIR");
        std::string error;
        library_ = velt::platform::DynamicLibrary::Load(VELT_LEVELD_STAND_IN, &error);
        ASSERT_NE(library_, nullptr) << error;
        session_ = reinterpret_cast<SessionProc>(library_->Symbol("LVLDSession", &error));
        command_ = reinterpret_cast<CommandProc>(library_->Symbol("SendLVLDCommand", &error));
        read_data_ = reinterpret_cast<ReadDataProc>(library_->Symbol("ReadLVLDData", &error));
        // One check covers all three lookups, so the test stops if any entry point is missing.
        ASSERT_TRUE(session_ && command_ && read_data_) << error;
    }
    void TearDown() override { unsetenv("LVLDSDK_EMULATOR_DIR"); }

    void UseEmulatorFolder() { setenv("LVLDSDK_EMULATOR_DIR", dir_.path().c_str(), 1); }

    velt::test::TempDir dir_{"velt-lvldsdk"};
    std::unique_ptr<velt::platform::DynamicLibrary> library_;
    SessionProc session_ = nullptr;
    CommandProc command_ = nullptr;
    ReadDataProc read_data_ = nullptr;
};

TEST_F(StandInTest, WithoutTheEmulatorFolderEveryCallAnswersZero) {
    // data.bin exists but the folder is not named in the environment. The zero answers show the
    // folder is used only when it is named.
    velt::test::WriteFile(dir_.path() / "data.bin", std::string(kBlockSize, '\x01'));
    std::vector<unsigned char> block(kBlockSize, 0xAA);
    EXPECT_EQ(session_(1, 202), 0);
    EXPECT_EQ(command_(140, 0), 0);
    EXPECT_EQ(read_data_(block.data()), 0);
    // The 0xAA fill is a sentinel: the block must come back untouched.
    EXPECT_EQ(block, std::vector<unsigned char>(kBlockSize, 0xAA));
}

TEST_F(StandInTest, SessionAndCommandCallsAreLoggedWithTheMonotonicClock) {
    UseEmulatorFolder();
    const int64_t before = MonotonicNow();
    EXPECT_EQ(session_(1, 202), 1);
    EXPECT_EQ(command_(140, 0), 1);
    unsigned char block[kBlockSize];
    // The result is not checked. The call is made only to show that reads add no line to the log.
    read_data_(block);  // not a logged call
    EXPECT_EQ(command_(-5, 7), 1);
    EXPECT_EQ(session_(0, 202), 1);
    const int64_t after = MonotonicNow();

    const auto lines = ReadCallsLog(dir_.path());
    ASSERT_EQ(lines.size(), 4u);
    const char* expected[] = {"LVLDSession 1 202", "SendLVLDCommand 140 0", "SendLVLDCommand -5 7",
                              "LVLDSession 0 202"};
    // Starting from before, each stamp must be no earlier than the previous one and no later than
    // after. This holds the lines to call order on the same clock.
    int64_t previous = before;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].call, expected[i]);
        EXPECT_GE(lines[i].nanoseconds, previous) << "line " << i;
        EXPECT_LE(lines[i].nanoseconds, after) << "line " << i;
        previous = lines[i].nanoseconds;
    }
}

// Two threads each send 200 commands. ReadCallsLog flags any line that is not exactly four fields,
// so mixed-up writes would show as malformed lines or a count other than 400.
TEST_F(StandInTest, CallsFromSeveralThreadsLeaveWholeLines) {
    UseEmulatorFolder();
    constexpr int kCallsPerThread = 200;
    auto sender = [this](int32_t command) {
        for (int i = 0; i < kCallsPerThread; ++i) command_(command, i);
    };
    std::thread first(sender, 101);
    std::thread second(sender, 202);
    first.join();
    second.join();
    const auto lines = ReadCallsLog(dir_.path());
    EXPECT_EQ(lines.size(), 2u * kCallsPerThread);
}

TEST_F(StandInTest, ReadLVLDDataFillsTheBlockOnlyFromAWholeDataFile) {
    UseEmulatorFolder();
    std::string pattern(2000, '\0');
    // Byte i holds i*7 truncated to a char, so a copy taken from the wrong offset would not match
    // the expected prefix.
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7);
    struct Case {
        const char* what;
        std::size_t file_size;  // 0: none
        int32_t result;
    };
    const Case cases[] = {
        {"exactly a block", kBlockSize, 1},
        {"longer than a block", 2000, 1},
        {"one byte short", kBlockSize - 1, 0},
        {"no file", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first keeps one case's data.bin from carrying into the next. The
        // no-file case relies on this.
        std::filesystem::remove(dir_.path() / "data.bin");
        if (c.file_size > 0)
            velt::test::WriteFile(dir_.path() / "data.bin", pattern.substr(0, c.file_size));
        std::string block(kBlockSize, '\xAA');
        EXPECT_EQ(read_data_(block.data()), c.result);
        // On success only the first kBlockSize bytes are copied, even from the 2000-byte file. On
        // failure the 0xAA sentinel must survive.
        EXPECT_EQ(block,
                  c.result == 1 ? pattern.substr(0, kBlockSize) : std::string(kBlockSize, '\xAA'));
    }
    // The last case left no data.bin, so this checks a null block with no file present.
    EXPECT_EQ(read_data_(nullptr), 0);
}

}  // namespace
