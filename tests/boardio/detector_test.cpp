// The change detector over the virtual board folder: one call per board
// plugged in or unplugged, none for anything else.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "board_problems_text.h"
#include "boardio/controller_change_detector.h"
#include "fake_board.h"
#include "test_support/temp_dir.h"

namespace velt::test {
namespace {

using namespace boardio;

// Collects the callbacks the detector makes.
class Recorder {
public:
    static int Callback(std::uint32_t event, void* user_data) {
        auto* self = static_cast<Recorder*>(user_data);
        std::lock_guard<std::mutex> events_guard(self->events_lock_);
        self->events_.push_back(event);
        self->changed_.notify_all();
        return 1;
    }

    // Every event so far once there are at least `count`; what there is after 5 s otherwise.
    std::vector<std::uint32_t> WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> events_guard(events_lock_);
        changed_.wait_for(events_guard, std::chrono::seconds(5),
                          [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::mutex events_lock_;  // guards events_
    std::condition_variable changed_;
    std::vector<std::uint32_t> events_;
};

class DetectorTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("VELT_CDU_VBOARD_DIR", folder_.c_str(), 1); }

    void Start() { ASSERT_EQ(detector_.Start(&Recorder::Callback, &recorder_), 0); }

    std::unique_ptr<FakeBoard> Plug(const std::string& serial, std::uint16_t product_id = 0x03EA) {
        FakeBoardSetup setup;
        setup.serial = serial;
        setup.product_id = product_id;
        return std::make_unique<FakeBoard>(folder_, setup);
    }

    // Events are handled in order: a later board plugged in and out makes
    // its two calls after every call of the earlier changes, so an extra or
    // a missing call shifts the list and is seen.
    void ExpectCallsBeforeASentinel(std::vector<std::uint32_t> expected) {
        auto sentinel = Plug("5E771E00");
        recorder_.WaitFor(expected.size() + 1);  // read its descriptor before it goes
        sentinel->Unplug();
        expected.push_back(kDeviceArrival);
        expected.push_back(kDeviceRemoveComplete);
        EXPECT_EQ(recorder_.WaitFor(expected.size()), expected);
    }

    TempDir root_{"velt-detector"};
    std::filesystem::path folder_ = root_.path() / "vboards";  // made by the detector
    Recorder recorder_;
    ControllerChangeDetector detector_;
};

TEST_F(DetectorTest, OneCallPerPlugAndPerUnplug) {
    Start();
    auto board = Plug("0000AB01");
    EXPECT_EQ(recorder_.WaitFor(1), (std::vector<std::uint32_t>{kDeviceArrival}));
    board->Unplug();
    EXPECT_EQ(recorder_.WaitFor(2),
              (std::vector<std::uint32_t>{kDeviceArrival, kDeviceRemoveComplete}));
    ExpectCallsBeforeASentinel({kDeviceArrival, kDeviceRemoveComplete});
}

TEST_F(DetectorTest, IgnoresWhatIsNoBoardComingOrGoing) {
    Start();
    auto foreign = Plug("0000F001", 0x1500);
    auto board = Plug("0000AB01");
    ASSERT_EQ(recorder_.WaitFor(1).size(), 1u);
    board->PublishDescriptor(board->DescriptorText());  // rewritten in place
    test::WriteFile(folder_ / "garbage.board", "vendor_id=0x07C0\nnot a board\n");
    test::WriteFile(folder_ / "notes.txt", "serial=1\n");
    foreign->Unplug();
    ExpectCallsBeforeASentinel({kDeviceArrival});
}

TEST_F(DetectorTest, DescriptorWrittenInPlaceArrivesOnce) {
    Start();
    FakeBoardSetup setup;
    setup.serial = "0000AB07";
    // A board model of someone else's that writes its descriptor directly.
    std::string text;
    {
        auto model = Plug(setup.serial);
        text = model->DescriptorText();
        ASSERT_EQ(recorder_.WaitFor(1).size(), 1u);
    }
    test::WriteFile(folder_ / "0000AB07.board", text);
    ExpectCallsBeforeASentinel({kDeviceArrival, kDeviceRemoveComplete, kDeviceArrival});
}

TEST_F(DetectorTest, BoardPresentAtStartIsToldWhenItLeaves) {
    auto board = Plug("0000AB01");
    Start();
    board->Unplug();
    EXPECT_EQ(recorder_.WaitFor(1), (std::vector<std::uint32_t>{kDeviceRemoveComplete}));
}

TEST_F(DetectorTest, StopsAndStartsAgain) {
    EXPECT_EQ(detector_.Stop(), 0) << "nothing runs yet";
    Start();
    EXPECT_TRUE(detector_.IsRunning());
    EXPECT_EQ(detector_.Stop(), 0);
    EXPECT_FALSE(detector_.IsRunning());
    auto unseen = Plug("0000AB01");
    Start();
    auto board = Plug("0000AB02");
    unseen->Unplug();
    EXPECT_EQ(recorder_.WaitFor(2),
              (std::vector<std::uint32_t>{kDeviceArrival, kDeviceRemoveComplete}));
}

// Files under a descriptor's name that are none: the detector must neither
// block nor throw on them, nor read them whole, and must go on telling the
// boards that come and go.
const std::vector<OddFile> kOddFiles = {OddFile::kFifo, OddFile::kDirectory, OddFile::kOversized,
                                        OddFile::kSymlink};

TEST_F(DetectorTest, OddFilesPresentAtStartAreSkipped) {
    std::filesystem::create_directories(folder_);
    for (std::size_t i = 0; i < kOddFiles.size(); ++i) {
        MakeOddFile(folder_ / ("0000FF0" + std::to_string(i) + ".board"), kOddFiles[i]);
    }
    const std::uint64_t read_before = BytesReadSoFar();
    Start();
    EXPECT_LT(BytesReadSoFar() - read_before, 1u << 20);
    auto board = Plug("0000AB01");
    ExpectCallsBeforeASentinel({kDeviceArrival});
}

TEST_F(DetectorTest, OddFilesRenamedInLaterAreSkippedWithOneLineEach) {
    Start();
    const std::uint64_t read_before = BytesReadSoFar();
    TakeProblemLines();
    for (std::size_t i = 0; i < kOddFiles.size(); ++i) {
        const auto aside = folder_ / ("odd" + std::to_string(i) + ".tmp");
        MakeOddFile(aside, kOddFiles[i]);
        std::filesystem::rename(aside, folder_ / ("0000FF0" + std::to_string(i) + ".board"));
    }
    auto board = Plug("0000AB01");
    ExpectCallsBeforeASentinel({kDeviceArrival});
    const std::string log = TakeProblemLines();
    EXPECT_LT(BytesReadSoFar() - read_before, 1u << 20);
    for (std::size_t i = 0; i < kOddFiles.size(); ++i) {
        const std::string line = "skipping virtual board " +
                                 (folder_ / ("0000FF0" + std::to_string(i) + ".board")).string() +
                                 ": ";
        const auto first = log.find(line);
        EXPECT_NE(first, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << line << "\n" << log;
    }
}

}  // namespace
}  // namespace velt::test
