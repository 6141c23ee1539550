// The Level-D worker and application class, driven directly on virtual time
// with the Level-D stand-in and SDK libraries that lack an entry point.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/module_interface.h"
#include "fake_controller.h"
#include "leveld_test_folder.h"
#include "manual_poll_timer.h"
#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "sdkbridge/level_d_library.h"
#include "sdkbridge/package_level_d.h"
#include "sdkbridge/sdkbridge_classic_app.h"
#include "test_support/sync.h"

namespace {

using velt::platform::MessageBoxButtons;
using velt::platform::MessageBoxIcon;
using velt::test::FakeController;
using velt::test::LevelDEmulatorFolder;
using velt::test::ManualPollTimer;
using Calls = std::vector<std::string>;

const std::string kStandIn = VELT_LEVELD_STAND_IN;
const std::string kVariantsDir = VELT_LEVELD_VARIANTS_DIR;
constexpr int32_t kDevice = 0x1234;

// Gives the path of LVLDSDK.so in leveld_sdk_without_<name> under the variants directory, a
// library the tests expect to lack that one export.
std::string WithoutEntryPoint(const std::string& name) {
    return kVariantsDir + "/leveld_sdk_without_" + name + "/LVLDSDK.so";
}

// "device led state" of every LED request the controller received.
std::vector<std::string> Requests(const FakeController& controller) {
    // Unlike the keyfeed helper, each line here includes the device, so Request() below builds
    // lines of the same form.
    std::vector<std::string> out;
    for (const auto& r : controller.requests()) {
        out.push_back(std::to_string(r.device()) + " " + std::to_string(r.led()) + " " +
                      std::to_string(r.state()));
    }
    return out;
}

// Request(1, 1), for example, gives "4660 1 1".
std::string Request(int32_t led, int32_t state) {
    return std::to_string(kDevice) + " " + std::to_string(led) + " " + std::to_string(state);
}

class LevelDTest : public ::testing::Test {
protected:
    // Keeps the previous message-box provider so that TearDown can restore it once the test's
    // boxes have been captured.
    void SetUp() override {
        velt::modsdk::SetPollTimer(timer_);
        previous_boxes_ = velt::platform::SetMessageBoxProvider(&boxes_);
    }
    void TearDown() override {
        velt::platform::SetMessageBoxProvider(previous_boxes_);
        velt::modsdk::SetPollTimer(nullptr);
    }

    // Runs the worker's thread on virtual time for `ms` more.
    void RunFor(int ms) {
        // Steps are 50 ms, so a length that is not a multiple of 50 rounds up.
        for (int step = 0; step < ms; step += 50) ASSERT_TRUE(timer_->AdvanceAndSettle(50));
    }

    velt::test::Watchdog watchdog_;
    std::shared_ptr<ManualPollTimer> timer_ = std::make_shared<ManualPollTimer>();
    velt::platform::ScriptedMessageBoxProvider boxes_;
    velt::platform::MessageBoxProvider* previous_boxes_ = nullptr;
    LevelDEmulatorFolder emulator_;
};

constexpr const char* kNotFoundText =
    "Unable to load the Level-D SDK module.\n\nPlease make sure you have the LVLDSDK.DLL for "
    "Flight Simulator 9 in the VELT-CDU folder or in your path.";
constexpr const char* kMissingFunctionText =
    "Unable to locate the required function in the Level-D SDK module.\n\nPlease make sure you "
    "have the LVLDSDK.DLL for Flight Simulator 9 in the VELT-CDU folder or in your path.";

// Connect returns 0 when a candidate loads with all three entry points, 2 when none loads, and 127
// when one entry point is missing. Each failing case shows exactly one error box.
TEST_F(LevelDTest, ConnectOpensTheLinkOrTellsTheUserWhatIsMissing) {
    const std::string missing = (emulator_.path() / "nowhere" / "LVLDSDK.so").string();
    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        int32_t result;
        const char* box;  // null: no box
        Calls calls;
    };
    const Case cases[] = {
        {"stand-in", {kStandIn}, 0, nullptr, {"LVLDSession 1 202"}},
        {"first candidate missing", {missing, kStandIn}, 0, nullptr, {"LVLDSession 1 202"}},
        {"no library", {missing}, 2, kNotFoundText, {}},
        {"no LVLDSession", {WithoutEntryPoint("LVLDSession")}, 127, kMissingFunctionText, {}},
        {"no SendLVLDCommand",
         {WithoutEntryPoint("SendLVLDCommand")},
         127,
         kMissingFunctionText,
         {}},
        {"no ReadLVLDData", {WithoutEntryPoint("ReadLVLDData")}, 127, kMissingFunctionText, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded calls so that each case starts from none.
        std::filesystem::remove(emulator_.path() / "calls.log");
        const auto boxes_before = boxes_.records().size();
        CPackageLevelD worker(1, kDevice, c.candidates);

        EXPECT_EQ(worker.Connect(), c.result);
        // A key press reaches the SDK only through a connected worker.
        worker.ProcessInput(kDevice, 13, 1);
        Calls expected = c.calls;
        // On success, the press of switch 13 adds SendLVLDCommand 140 0 after the session call.
        if (c.result == 0) expected.push_back("SendLVLDCommand 140 0");
        EXPECT_EQ(emulator_.Calls(), expected);

        const auto boxes = boxes_.records();
        // Counts only the boxes added in this case, since the provider keeps earlier ones.
        ASSERT_EQ(boxes.size(), boxes_before + (c.box != nullptr ? 1 : 0));
        if (c.box == nullptr) continue;
        EXPECT_EQ(boxes.back().text, c.box);
        EXPECT_EQ(boxes.back().caption, "VELT-CDU Level-D FS9 Module");
        EXPECT_EQ(boxes.back().icon, MessageBoxIcon::kError);
        EXPECT_EQ(boxes.back().buttons, MessageBoxButtons::kOk);
    }
}

// What Connect writes to the log beside its box: the files that did not
// load, or the file and the entry point it lacks.
TEST_F(LevelDTest, TheLibrarySaysWhichFileDidNotLoadOrWhichEntryPointIsMissing) {
    using velt::sdkbridge::LevelDLibrary;
    // With two missing paths, LoadError names every candidate that failed. In the last case, a
    // file that loads but lacks an export ends the search with kEntryPointMissing.
    const std::string missing = (emulator_.path() / "nowhere" / "LVLDSDK.so").string();
    const std::string other = (emulator_.path() / "elsewhere" / "LVLDSDK.so").string();
    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        LevelDLibrary::Status status;
        std::vector<std::string> error_names;  // each a part of LoadError()
    };
    const Case cases[] = {
        {"stand-in", {kStandIn}, LevelDLibrary::Status::kReady, {}},
        {"no library", {missing, other}, LevelDLibrary::Status::kNotFound, {missing, other}},
        {"no SendLVLDCommand",
         {missing, WithoutEntryPoint("SendLVLDCommand")},
         LevelDLibrary::Status::kEntryPointMissing,
         {WithoutEntryPoint("SendLVLDCommand") + " does not export SendLVLDCommand"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LevelDLibrary library(c.candidates);
        EXPECT_EQ(library.Load(), c.status);
        for (const std::string& name : c.error_names) {
            EXPECT_NE(library.LoadError().find(name), std::string::npos) << library.LoadError();
        }
        if (c.error_names.empty()) {
            EXPECT_EQ(library.LoadError(), "");
        }
    }
}

TEST_F(LevelDTest, APressSendsTheSwitchsCommandAndAReleaseSendsNothing) {
    CPackageLevelD worker(1, kDevice, {kStandIn});
    ASSERT_EQ(worker.Connect(), 0);
    // Presses of 13, 1, 24, 57, 70 and 71 give commands 140, 127, 0, 101, 117 and 0, each followed
    // by 0.
    const std::pair<int32_t, int32_t> presses[] = {{13, 1}, {13, 0}, {1, 1}, {24, 1}, {57, 1},
                                                   {70, 1}, {71, 1}, {0, 1}, {0, 0},  {5, 2}};
    for (const auto& [number, direction] : presses) worker.ProcessInput(kDevice, number, direction);
    // Switches 24 and 71 have no command of their own: 0. The marker of a
    // "331A" board's complete report (switch 0) is no key and sends nothing.
    EXPECT_EQ(emulator_.Calls(),
              (Calls{"LVLDSession 1 202", "SendLVLDCommand 140 0", "SendLVLDCommand 127 0",
                     "SendLVLDCommand 0 0", "SendLVLDCommand 101 0", "SendLVLDCommand 117 0",
                     "SendLVLDCommand 0 0"}));
}

// The data block's first value becomes LED 1 and its second LED 4. Both are sent at the first
// poll, 500 ms in, together with 253 1 and 254 1. Later polls send only the values that changed.
TEST_F(LevelDTest, PollsSendTheAnnunciatorsWhenTheyChangeAndLightKeysAndDisplayOnce) {
    FakeController controller;
    emulator_.WriteDataBlock(1, 0);
    CPackageLevelD worker(1, kDevice, {kStandIn});
    ASSERT_EQ(worker.Connect(), 0);
    ASSERT_TRUE(timer_->WaitForWaits(1));

    RunFor(500);
    EXPECT_EQ(Requests(controller),
              (Calls{Request(1, 1), Request(4, 0), Request(253, 1), Request(254, 1)}));
    RunFor(500);
    EXPECT_EQ(controller.requests().size(), 4u) << "unchanged values were sent again";

    // (0, 1) changes both values and (0, 7) only the second, which is forwarded as 7, not clipped
    // to 1.
    emulator_.WriteDataBlock(0, 1);
    RunFor(250);
    emulator_.WriteDataBlock(0, 7);
    RunFor(250);
    // -1 is no value at all, and nothing is sent for it.
    emulator_.WriteDataBlock(-1, -1);
    RunFor(250);
    const auto requests = Requests(controller);
    EXPECT_EQ(std::vector<std::string>(requests.begin() + 4, requests.end()),
              (Calls{Request(1, 0), Request(4, 1), Request(4, 7)}));
}

// A data file one byte short of kDataBlockSize, no data file, or no library at all still starts
// the poll thread. In each case only 253 1 and 254 1 are sent within the first second.
TEST_F(LevelDTest, ADataBlockThatCannotBeReadLightsOnlyKeysAndDisplay) {
    struct Case {
        const char* what;
        std::vector<std::string> candidates;
        std::size_t data_size;
    };
    const Case cases[] = {
        {"data file one byte short", {kStandIn}, LevelDEmulatorFolder::kDataBlockSize - 1},
        {"no data file", {kStandIn}, 0},
        {"no SDK library", {(emulator_.path() / "nowhere.so").string()}, 1720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without data.bin; a size of 0 writes none.
        std::filesystem::remove(emulator_.path() / "data.bin");
        if (c.data_size > 0) emulator_.WriteDataBlock(1, 1, c.data_size);
        FakeController controller;
        const auto waits_before = timer_->timeouts().size();
        CPackageLevelD worker(1, kDevice, c.candidates);
        // The result is not checked; the no-library case fails here but still polls.
        worker.Connect();
        ASSERT_TRUE(timer_->WaitForWaits(waits_before + 1));
        RunFor(1000);
        EXPECT_EQ(Requests(controller), (Calls{Request(253, 1), Request(254, 1)}));
    }
}

// Initialize returns kSdkNotFound for a missing SDK but keeps the worker in service. A repeat
// Initialize therefore returns 0 with no second box, and a single Uninitialize removes the worker,
// so a second one finds no device.
TEST_F(LevelDTest, TheApplicationKeepsAWorkerWhoseSdkIsMissingUntilItIsUninitialised) {
    CSdkbridgeClassicApp app({(emulator_.path() / "nowhere.so").string()});
    EXPECT_EQ(app.Initialize(1, kDevice), CPackageLevelD::kSdkNotFound);
    EXPECT_TRUE(app.HasWorker(kDevice));
    // Already in service: no second worker, no second box.
    EXPECT_EQ(app.Initialize(1, kDevice), 0);
    EXPECT_EQ(boxes_.records().size(), 1u);
    EXPECT_EQ(app.Uninitialize(kDevice), 0);
    EXPECT_EQ(app.Uninitialize(kDevice), velt::module::kResultInvalidDevice);
}

TEST_F(LevelDTest, TakingTheBoardOutOfServiceClosesTheLinkAndFreesTheSdk) {
    CSdkbridgeClassicApp app({kStandIn});
    // This app accepts only usage 1.
    EXPECT_EQ(app.Initialize(2, kDevice), velt::module::kResultInvalidDevice);
    ASSERT_EQ(app.Initialize(1, kDevice), 0);
    // Initialize loads the library, and Uninitialize below unloads it again.
    EXPECT_TRUE(velt::platform::IsLibraryLoaded(kStandIn));
    app.ProcessInput(kDevice, 13, 1);
    app.ProcessInput(kDevice + 1, 13, 1);  // no such board in service

    EXPECT_EQ(app.Uninitialize(kDevice), 0);
    // Uninitialize ends the session with LVLDSession 0 202 after the one command; the press for
    // the device not in service added no call.
    EXPECT_EQ(emulator_.Calls(),
              (Calls{"LVLDSession 1 202", "SendLVLDCommand 140 0", "LVLDSession 0 202"}));
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kStandIn));
}

}  // namespace
