// The Level-D module in the running controller, on its SDK stand-in.
#include <fcntl.h>
#include <unistd.h>

#include "controller_fixture.h"

namespace velt::e2e {
namespace {

constexpr std::size_t kDataBlockSize = 1720;

class LevelDE2ETest : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        sdk_dir_ = dir_.path() / "leveld";
        fs::create_directories(sdk_dir_);
        sdk_calls_ = std::make_unique<velt::test::CallLog>(
            sdk_dir_ / "calls.log", velt::test::CallLog::Stamp::kClockPrefix);
        setenv("LVLDSDK_EMULATOR_DIR", sdk_dir_.c_str(), 1);
        WriteDataBlock(-1, -1);
        Set("Configuration", "Module", BuiltModule("SdkbridgeClassic.so"));
        Set("Configuration", "Debug", "1");
        Set("Assignments", k3302, "1");
        // Assigned, but usage 0 keeps it out of service.
        Set("Assignments", k331A, "0");
    }
    void TearDown() override { unsetenv("LVLDSDK_EMULATOR_DIR"); }

    static std::string BuiltModule(const std::string& name) {
        return (BuiltProgram("velt-cdu").parent_path().parent_path() / "modules" / name).string();
    }

    // The FMC's two annunciator values at offsets 736 and 740; -1 leaves the
    // value out of the file's meaning (the module sends nothing for -1).
    void WriteDataBlock(int32_t first, int32_t second) {
        std::string block(kDataBlockSize, '\0');
        std::memcpy(block.data() + 736, &first, 4);
        std::memcpy(block.data() + 740, &second, 4);
        const fs::path temp = sdk_dir_ / "data.bin.new";
        velt::test::WriteFile(temp, block);
        fs::rename(temp, sdk_dir_ / "data.bin");  // the module never reads half a block
    }

    std::vector<std::string> SdkCalls() { return sdk_calls_->Calls(); }

    bool WaitForSdkCall(const std::string& call, int times = 1) {
        return sdk_calls_->WaitFor(call, times);
    }

    bool WaitForPort1(int value) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto state = State(k3302);
            if (state.ports.size() == 4 && state.ports[1] == value) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string ControllerLog() {
        return ReadFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Quillmark Limited" /
                        "VELT-CDU" / "VELT-CDU.LOG");
    }

    std::unique_ptr<velt::test::CallLog> sdk_calls_;
    fs::path sdk_dir_;
};

TEST_F(LevelDE2ETest, KeysBecomeCommandsAndTheDataBlockLightsTheBoard) {
    StartBoards();
    StartController();
    ASSERT_TRUE(WaitForSdkCall("LVLDSession 1 202"));

    Board(std::string("press ") + k3302 + " 13");
    ASSERT_TRUE(WaitForSdkCall("SendLVLDCommand 140 0"));
    Board(std::string("release ") + k3302 + " 13");
    Board(std::string("press ") + k3302 + " 24");  // no command of its own: 0
    ASSERT_TRUE(WaitForSdkCall("SendLVLDCommand 0 0"));
    const auto calls = SdkCalls();
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& c) { return c.rfind("SendLVLDCommand", 0) == 0; }),
        2)
        << "a release sends nothing: " << ::testing::PrintToString(calls);

    // LEDs 253 and 254 come on at the first poll: pins 6 and 7 of port 1 low.
    ASSERT_TRUE(WaitForPort1(0x3F));
    // LED 1 on (pin 0 low), LED 4 off (pin 3 high).
    WriteDataBlock(1, 0);
    EXPECT_TRUE(WaitForPort1(0x3E));
    WriteDataBlock(0, 1);
    EXPECT_TRUE(WaitForPort1(0x37));
}

TEST_F(LevelDE2ETest, StoppingClosesTheLinks) {
    StartBoards();
    StartController();
    ASSERT_TRUE(WaitForSdkCall("LVLDSession 1 202"));
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0);
    const auto calls = SdkCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "LVLDSession 0 202"), 1);
    EXPECT_EQ(calls.back(), "LVLDSession 0 202");
}

TEST_F(LevelDE2ETest, WithoutTheSdkTheDeviceFailsAndTheControllerRuns) {
    // A copy of the controller in a folder without LVLDSDK.so, finding the
    // platform library as the build's programs do.
    const fs::path home = dir_.path() / "elsewhere";
    fs::create_directories(home / "bin");
    fs::copy_file(BuiltProgram("velt-cdu"), home / "bin" / "velt-cdu");
    fs::create_directory_symlink(BuiltProgram("velt-cdu").parent_path().parent_path() / "lib",
                                 home / "lib");
    StartBoards();
    controller_ = std::make_unique<ChildProcess>((home / "bin" / "velt-cdu").string(),
                                                 std::vector<std::string>{"--headless"});
    ASSERT_TRUE(controller_->WaitForLine("running with 2 board")) << controller_->Output();
    const std::string log = ControllerLog();
    EXPECT_NE(log.find("Unable to load the Level-D SDK module."), std::string::npos);
    EXPECT_NE(log.find("Error initializing a device.  Please check integration module for errors"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(sdk_dir_ / "calls.log"));
    // Still running: keys are taken and the module only asks for LEDs 253 and 254.
    EXPECT_TRUE(WaitForPort1(0x3F));
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0);
}

}  // namespace
}  // namespace velt::e2e
