// A module that throws from a board thread: the controller logs it, keeps
// reporting, and every later board change and the stop still complete.
#include <cstdlib>
#include <ostream>
#include <string>

#include "controller_fixture.h"

namespace velt::e2e {
namespace {

// One row per fault. variable=value is put in the environment before the controller starts, board
// picks which board sends the failing call, failing_call is a prefix of the call-log line and
// logged_by is the name in brackets on the log line.
struct ModuleFault {
    const char* name;
    const char* variable;  // set for the controller's module
    const char* value;
    const char* board;  // where the failing call comes from
    const char* failing_call;
    const char* logged_by;
};

// Lets gtest print a fault by its name instead of dumping the struct's pointer fields.
void PrintTo(const ModuleFault& fault, std::ostream* out) {
    *out << fault.name;
}

class ModuleFaultE2ETest : public ControllerFixture,
                           public ::testing::WithParamInterface<ModuleFault> {
protected:
    // Unsets the variable so later tests' controllers do not inherit the fault.
    void TearDown() override { unsetenv(GetParam().variable); }

    // Matches a prefix instead of a whole line, because a failing call such as "ProcessBrightness
    // 4660 " is given without the value that ends the logged line.
    bool WaitForCallStarting(const std::string& prefix) {
        return calls_.WaitUntil([&](const std::vector<std::string>& calls) {
            return std::any_of(calls.begin(), calls.end(),
                               [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
        });
    }

    std::string ControllerLog() {
        return ReadFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Quillmark Limited" /
                        "VELT-CDU" / "VELT-CDU.LOG");
    }
};

// After the throwing call, input must still reach the module. Unplugging 3302 must give
// Uninitialize 0 and a second "Initialize 0 0", replugging must give a second Initialize for 3302,
// and the stop must end with 0.
TEST_P(ModuleFaultE2ETest, TheControllerLogsItAndEveryBoardChangeAndTheStopComplete) {
    const ModuleFault& fault = GetParam();
    setenv(fault.variable, fault.value, 1);  // read by the controller's module
    Set("Configuration", "Debug", "1");
    StartBoards();
    StartController();
    const std::string board = fault.board;
    // The ids are the numbers the module logs in its calls for each board.
    const std::string id = std::to_string(board == k3302 ? kId3302 : kId331A);

    Board("press " + board + " 13");
    ASSERT_TRUE(WaitForCallStarting(fault.failing_call));
    // The board keeps reporting to the module.
    Board("release " + board + " 13");
    Board("press " + board + " 14");
    EXPECT_TRUE(WaitForCall("ProcessInput " + id + " 14 1"));

    EXPECT_EQ(Board(std::string("unplug ") + k3302), "ok");
    ASSERT_TRUE(WaitForCall("Uninitialize 0"));
    // Count 2, because the first "Initialize 0 0" was logged at start-up.
    ASSERT_TRUE(WaitForCall("Initialize 0 0", 2));
    EXPECT_EQ(Board(std::string("plug ") + k3302), "ok");
    ASSERT_TRUE(WaitForCall("Initialize 1 " + std::to_string(kId3302), 2));
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0) << controller_->Output();

    EXPECT_NE(ControllerLog().find(std::string("[") + fault.logged_by +
                                   "] Error calling the user callback!\n"),
              std::string::npos);
}

// Each test is named after the fault's name field.
INSTANTIATE_TEST_SUITE_P(
    Calls, ModuleFaultE2ETest,
    ::testing::Values(ModuleFault{"switch_of_a_3302_board", "VELT_TEST_MODULE_THROW_SWITCH", "13",
                                  k3302, "ProcessInput 2094 13 1",
                                  "CVELTCDUDlg::KeyMatrix_NotifyProc"},
                      ModuleFault{"switch_of_a_331A_board", "VELT_TEST_MODULE_THROW_SWITCH", "13",
                                  k331A, "ProcessInput 4660 13 1",
                                  "CVELTCDUDlg::SwitchEvent_NotifyProc"},
                      ModuleFault{"brightness", "VELT_TEST_MODULE_THROW_BRIGHTNESS", "1", k3302,
                                  "ProcessBrightness 4660 ", "CVELTCDUDlg::BrightnessThreadProc"}),
    [](const ::testing::TestParamInfo<ModuleFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::e2e
