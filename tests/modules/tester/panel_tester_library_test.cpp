// PanelTester.so as velt-cdu meets it, in a process without a QApplication
// (velt-cdu --headless): it lists itself, and refuses to open windows with
// the box and result 6 instead of crashing.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <memory>
#include <set>
#include <string>

#include "common/module_interface.h"
#include "elf_exports.h"
#include "platform/dynamic_library.h"
#include "platform/message_box.h"

namespace {

using velt::platform::DynamicLibrary;

// Path of the built module, supplied by the build.
const std::string kModule = VELT_PANEL_TESTER_MODULE;

// A failed lookup is recorded as a non-fatal failure carrying the loader's error and yields a null
// pointer, which the caller's ASSERT_TRUE then stops on.
template <typename Proc>
Proc Export(DynamicLibrary& library, const char* name) {
    std::string error;
    auto* address = library.Symbol(name, &error);
    EXPECT_NE(address, nullptr) << error;
    return reinterpret_cast<Proc>(address);
}

TEST(PanelTesterLibraryTest, ExportsTheModuleInterfaceWithProcessBrightness) {
    // The exported names must match this set exactly, with no extra exports.
    EXPECT_EQ(velt::test::ExportedNames(kModule),
              (std::set<std::string>{"GetModuleName", "GetModuleUsage", "Initialize",
                                     "ProcessInput", "Uninitialize", "ProcessBrightness"}));
}

TEST(PanelTesterLibraryTest, NamesAndHeadlessStart) {
    // velt-cdu links Qt itself, so freeing the module never unloads Qt;
    // this process keeps it loaded the same way.
    ASSERT_NE(qVersion(), nullptr);
    velt::platform::ScriptedMessageBoxProvider boxes;
    // Boxes are recorded instead of shown, so the failed window creation can be checked at the
    // end.
    velt::platform::SetMessageBoxProvider(&boxes);
    std::string error;
    auto library = DynamicLibrary::Load(kModule, &error);
    ASSERT_NE(library, nullptr) << error;
    auto get_usage = Export<GetModuleUsageProc>(*library, "GetModuleUsage");
    auto get_name = Export<GetModuleNameProc>(*library, "GetModuleName");
    auto initialize = Export<InitializeProc>(*library, "Initialize");
    auto process_input = Export<ProcessInputProc>(*library, "ProcessInput");
    auto process_brightness = Export<ProcessBrightnessProc>(*library, "ProcessBrightness");
    auto uninitialize = Export<UninitializeProc>(*library, "Uninitialize");
    ASSERT_TRUE(get_usage && get_name && initialize && process_input && process_brightness &&
                uninitialize);

    EXPECT_EQ(get_usage(), velt::module::kHardwareKindCdu);
    // Index 0 names the module and indexes 1 to 3 name the CDUs.
    const char* const names[] = {"Pultrix Test Module", "CDU 1", "CDU 2", "CDU 3"};
    for (int index = 0; index < 4; ++index) {
        char name[velt::module::kNameBufferSize] = {};
        ASSERT_EQ(get_name(index, name), velt::module::kNameWritten);
        EXPECT_STREQ(name, names[index]);
    }
    // Out-of-range index 4 returns kNoSuchName and leaves the buffer as it was.
    char untouched[velt::module::kNameBufferSize] = "x";
    EXPECT_EQ(get_name(4, untouched), velt::module::kNoSuchName);
    EXPECT_STREQ(untouched, "x");

    EXPECT_EQ(initialize(0, 0), velt::module::kResultOk);
    // Without a QApplication, the window cannot be made: this returns kResultInvalidDevice and
    // shows the one error box, so later calls for 0x42 find no device.
    EXPECT_EQ(initialize(1, 0x42), velt::module::kResultInvalidDevice);
    process_input(0x42, 5, 1);
    process_brightness(0x42, 17);
    EXPECT_EQ(uninitialize(0x42), velt::module::kResultInvalidDevice);
    EXPECT_EQ(uninitialize(0), velt::module::kResultOk);
    // The module is unloaded before the provider is cleared; the recorded boxes are read
    // afterwards.
    library.reset();
    velt::platform::SetMessageBoxProvider(nullptr);

    const auto records = boxes.records();
    // Exactly one box is expected: the one from the refused Initialize.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "Unable to create test module dialog");
    EXPECT_EQ(records[0].icon, velt::platform::MessageBoxIcon::kError);
}

}  // namespace
