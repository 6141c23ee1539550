// SdkbridgeClassic.so as the controller meets it: loaded at run time,
// reached through its exports, with the Level-D stand-in beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/module_interface.h"
#include "elf_exports.h"
#include "fake_controller.h"
#include "leveld_test_folder.h"
#include "platform/dynamic_library.h"
#include "test_support/sync.h"
#include "test_support/temp_dir.h"

namespace {

using velt::platform::DynamicLibrary;
using velt::test::LevelDEmulatorFolder;
using Calls = std::vector<std::string>;

// Both paths come from build definitions. The kStandIn path must lie in the test program's own
// folder, which SetUp asserts before loading anything.
const std::string kModule = VELT_SDKBRIDGE_MODULE;
const std::string kStandIn = VELT_LEVELD_STAND_IN;

// Each test loads kModule afresh and resolves its five exports. Members are destroyed in reverse
// order, so library_ is freed before emulator_ goes away, and the module's closing calls still
// land in calls.log.
class SdkbridgeLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lookup starts in the program's own folder; the build puts the
        // stand-in there, beside the test programs.
        ASSERT_EQ(std::filesystem::path(kStandIn).parent_path(),
                  std::filesystem::canonical("/proc/self/exe").parent_path());
        std::string error;
        // A fatal failure here ends SetUp, and gtest then skips the test body, so no test calls
        // through the export pointers of a library that failed to load.
        library_ = DynamicLibrary::Load(kModule, &error);
        ASSERT_NE(library_, nullptr) << error;
        get_module_usage_ = Export<GetModuleUsageProc>("GetModuleUsage");
        get_module_name_ = Export<GetModuleNameProc>("GetModuleName");
        initialize_ = Export<InitializeProc>("Initialize");
        process_input_ = Export<ProcessInputProc>("ProcessInput");
        uninitialize_ = Export<UninitializeProc>("Uninitialize");
    }

    // Resolves one export and casts it to its function pointer type. A missing symbol is recorded
    // as a non-fatal failure, and the result is null.
    template <typename Proc>
    Proc Export(const char* name) {
        std::string error;
        auto* address = library_->Symbol(name, &error);
        EXPECT_NE(address, nullptr) << error;
        return reinterpret_cast<Proc>(address);
    }

    // Declared first, so it is constructed before and destroyed after every other member,
    // including the library unload.
    velt::test::Watchdog watchdog_;
    LevelDEmulatorFolder emulator_;
    std::unique_ptr<DynamicLibrary> library_;
    GetModuleUsageProc get_module_usage_ = nullptr;
    GetModuleNameProc get_module_name_ = nullptr;
    InitializeProc initialize_ = nullptr;
    ProcessInputProc process_input_ = nullptr;
    UninitializeProc uninitialize_ = nullptr;
};

TEST_F(SdkbridgeLibraryTest, ExportsTheModuleInterfaceAndNothingElse) {
    // Compares the whole set, so an extra export fails as surely as a missing one.
    EXPECT_EQ(velt::test::ExportedNames(kModule),
              (std::set<std::string>{"GetModuleName", "GetModuleUsage", "Initialize",
                                     "ProcessInput", "Uninitialize"}));
}

TEST_F(SdkbridgeLibraryTest, IsTheLevelDModuleWithOneUsage) {
    // Index 0 names the module and index 1 its only usage; index 2 answers kNoSuchName. Initialize
    // accepts usage 0, but usage 2, which has no name, gives kResultInvalidDevice.
    EXPECT_EQ(get_module_usage_(), velt::module::kHardwareKindCdu);
    char name[velt::module::kNameBufferSize] = {};
    ASSERT_EQ(get_module_name_(0, name), velt::module::kNameWritten);
    EXPECT_STREQ(name, "Level-D FMC - FS9");
    ASSERT_EQ(get_module_name_(1, name), velt::module::kNameWritten);
    EXPECT_STREQ(name, "Captain");
    EXPECT_EQ(get_module_name_(2, name), velt::module::kNoSuchName);
    EXPECT_EQ(initialize_(0, 0), velt::module::kResultOk);
    EXPECT_EQ(initialize_(2, 0x1234), velt::module::kResultInvalidDevice);
}

// One session opens when board 0x1234 comes into service and closes at Uninitialize. Press (1) and
// release (0) of switch 13 give a single SendLVLDCommand line between them. The library at
// kStandIn is loaded only while a board is in service.
TEST_F(SdkbridgeLibraryTest, DrivesTheStandInFoundBesideTheProgram) {
    ASSERT_EQ(initialize_(1, 0x1234), velt::module::kResultOk);
    process_input_(0x1234, 13, 1);
    process_input_(0x1234, 13, 0);
    EXPECT_TRUE(velt::platform::IsLibraryLoaded(kStandIn));
    EXPECT_EQ(uninitialize_(0x1234), velt::module::kResultOk);

    EXPECT_EQ(emulator_.Calls(),
              (Calls{"LVLDSession 1 202", "SendLVLDCommand 140 0", "LVLDSession 0 202"}));
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kStandIn));
}

TEST_F(SdkbridgeLibraryTest, TheWorkerPassesTheFmcAnnunciatorsToTheController) {
    velt::test::FakeController controller;
    // Writes 1 at offset 736 and 0 at 740 before the worker starts, so its first poll already sees
    // them.
    emulator_.WriteDataBlock(1, 0);
    ASSERT_EQ(initialize_(1, 0x1234), velt::module::kResultOk);
    // Real time: the first poll comes half a second after the start.
    ASSERT_TRUE(controller.WaitForRequests(4));
    std::vector<std::string> requests;
    for (const auto& r : controller.requests()) {
        requests.push_back(std::to_string(r.device()) + " " + std::to_string(r.led()) + " " +
                           std::to_string(r.state()));
    }
    // Device 0x1234 is 4660 in decimal. The controller receives LED 1 lit, LED 4 dark, then
    // outputs 253 and 254 lit, in that order.
    EXPECT_EQ(requests,
              (std::vector<std::string>{"4660 1 1", "4660 4 0", "4660 253 1", "4660 254 1"}));
    EXPECT_EQ(uninitialize_(0x1234), velt::module::kResultOk);
}

// Two boards in service open two sessions. Freeing the module without Uninitialize must close
// both, and both the module and the library at kStandIn must be gone from the process afterwards.
TEST_F(SdkbridgeLibraryTest, FreeingTheModuleClosesTheLinkOfEveryBoardStillInService) {
    ASSERT_EQ(initialize_(1, 0x1234), velt::module::kResultOk);
    ASSERT_EQ(initialize_(1, 0x5678), velt::module::kResultOk);
    library_.reset();

    EXPECT_EQ(emulator_.Calls(), (Calls{"LVLDSession 1 202", "LVLDSession 1 202",
                                        "LVLDSession 0 202", "LVLDSession 0 202"}));
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kModule)) << "dlclose did not unload the module";
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kStandIn));
}

}  // namespace
