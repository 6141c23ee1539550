// The four PMDG module libraries as the controller meets them: loaded at
// run time and reached only through their exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/module_interface.h"
#include "elf_exports.h"
#include "fake_controller.h"
#include "platform/dynamic_library.h"
#include "test_support/simulator_runner.h"
#include "test_support/sync.h"

namespace {

using velt::platform::DynamicLibrary;

// The folder holding the four module files, set by the build.
const std::string kModuleDir = VELT_SIMLINK_MODULE_DIR;

// One module file, with the name GetModuleName gives for index 0 and, in order, the names for
// indexes 1 onward.
struct Library {
    const char* file;
    const char* name;
    std::vector<std::string> usages;
};

const Library kLibraries[] = {
    {"SimlinkFourjet.so", "PMDG 747 QOTS II", {"Left", "Right", "Center"}},
    {"SimlinkWidebody.so", "PMDG 777X", {"Left", "Right", "Center"}},
    {"SimlinkNarrowbody.so", "PMDG 737 NGX", {"Left", "Right"}},
    {"SimlinkNarrowbodyPlus.so", "PMDG 737 NGXu", {"Left", "Right"}},
};

// Like the sdkbridge fixture's helper: a missing export is recorded as a non-fatal failure and
// comes back null.
template <typename Proc>
Proc Export(DynamicLibrary& library, const char* name) {
    std::string error;
    void* address = library.Symbol(name, &error);
    EXPECT_NE(address, nullptr) << error;
    return reinterpret_cast<Proc>(address);
}

TEST(SimlinkLibraryTest, EachLibraryExportsTheModuleInterfaceWithItsNames) {
    for (const Library& l : kLibraries) {
        // Tags each failure with the file name, so one failing library does not hide which of the
        // four it was.
        SCOPED_TRACE(l.file);
        const std::string path = kModuleDir + "/" + l.file;
        EXPECT_EQ(velt::test::ExportedNames(path),
                  (std::set<std::string>{"GetModuleName", "GetModuleUsage", "Initialize",
                                         "ProcessInput", "Uninitialize"}));
        std::string error;
        // Loaded and freed without Initialize, as the configuration dialog does.
        auto library = DynamicLibrary::Load(path, &error);
        ASSERT_NE(library, nullptr) << error;
        EXPECT_EQ(Export<GetModuleUsageProc>(*library, "GetModuleUsage")(),
                  velt::module::kHardwareKindCdu);
        auto get_module_name = Export<GetModuleNameProc>(*library, "GetModuleName");
        char name[velt::module::kNameBufferSize] = {};
        ASSERT_EQ(get_module_name(0, name), velt::module::kNameWritten);
        EXPECT_STREQ(name, l.name);
        std::vector<std::string> usages;
        // Reads names from index 1 until the first index that does not answer kNameWritten. A
        // two-sided module therefore stops at 3, and a three-sided one at 4.
        for (int32_t index = 1; get_module_name(index, name) == velt::module::kNameWritten;
             ++index) {
            usages.push_back(name);
        }
        EXPECT_EQ(usages, l.usages);
    }
}

// Freed while connected and never stopped: the exit hook ends the thread
// before the library's code goes.
TEST(SimlinkLibraryTest, ALibraryFreedWhileConnectedEndsItsConnectionFirst) {
    velt::test::Watchdog watchdog;
    velt::test::FakeController controller;
    velt::test::SimulatorRunner simulator;
    ASSERT_FALSE(simulator.address().empty());
    // Points the module at this test's simulator; the variable is unset again at the end.
    setenv("SIMCONNECT_ADDRESS", simulator.address().c_str(), 1);
    std::string error;
    auto library = DynamicLibrary::Load(kModuleDir + "/SimlinkNarrowbody.so", &error);
    ASSERT_NE(library, nullptr) << error;
    // Usage 0 starts the module and usage 1 takes board 3 into service; both must return 0.
    ASSERT_EQ(Export<InitializeProc>(*library, "Initialize")(0, 0), 0);
    ASSERT_EQ(Export<InitializeProc>(*library, "Initialize")(1, 3), 0);
    // Counts the lines the simulator answers to its clients command, one per connected client.
    const auto clients = [&] {
        std::vector<std::string> lines;
        simulator.Command("clients", &lines);
        return lines.size();
    };
    // Polls for up to five seconds for the module's connection, since it is made on a thread of
    // its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (clients() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(clients(), 1u);
    // Frees the library with no Uninitialize. The module must end its connection thread itself
    // before its code is unmapped.
    library.reset();
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kModuleDir + "/SimlinkNarrowbody.so"));
    // The connection was closed, not left behind.
    const auto closed_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (clients() != 0 && std::chrono::steady_clock::now() < closed_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(clients(), 0u);
    unsetenv("SIMCONNECT_ADDRESS");
}

}  // namespace
