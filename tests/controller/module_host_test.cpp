/*
 * Runs the main dialog's module host against the recording test module, which logs the calls it
 * receives to a file that CallLog reads back in order. TestDialog plants board entries with a
 * placeholder controller, and environment variables tell the module what usage and Initialize
 * results to report. A scripted message box provider answers and records each box, and
 * ScriptedView counts configuration dialogs and runs queued actions in place of the user. Each
 * test compares the logged calls, the boxes and the dialog count with what its configuration
 * should produce.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/main_dialog.h"
#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "platform/profile_file.h"
#include "scripted_view.h"
#include "test_support/call_log.h"
#include "test_support/temp_dir.h"

using velt::platform::ScriptedMessageBoxProvider;
using velt::test::ReadFile;
using velt::test::ScriptedView;

namespace {

// Modules built for the tests; the NoUninitialize build lacks one export, which the host treats as
// unable to load, as ModulesThatCannotServeAskForAnother shows.
const std::string kModuleDir = VELT_TEST_MODULE_DIR;
const std::string kRecording = kModuleDir + "/RecordingModule.so";
const std::string kNoUninitialize = kModuleDir + "/RecordingModuleNoUninitialize.so";

// The host's box texts, compared whole with what it shows, double spaces and line break included.
const char* kUnableToLoad =
    "Unable to load selected module.  Would you like to choose another module?";
const char* kInvalidUsage = "Invalid module usage.  Would you like to choose another module?";
const char* kErrorInitializing =
    "Error initializing module.  Would you like to choose another module?";
// Shown for a board whose Initialize returns 6; kDeviceErrorOther covers other failing results,
// such as 31 in DeviceErrorsShowTheirBoxAndTheNextBoardGoesOn.
const char* kDeviceError6 =
    "Error initializing the device.\nPlease check the configuration to ensure it is correct for "
    "this module.";
const char* kDeviceErrorOther =
    "Error initializing a device.  Please check integration module for errors";

class TestDialog : public CVELTCDUDlg {
public:
    using CVELTCDUDlg::CVELTCDUDlg;
    // The fake boards must not reach the board layer on the way out.
    ~TestDialog() override {
        // Unloading runs first, while the entries still exist, so each board can still be taken
        // out of service before its entry is dropped.
        UnloadExternalModule();
        boards_.clear();
    }
    // The module host only needs to know that a board has a controller.
    void AddBoard(const std::string& key) {
        // dummy_ only lends a non-null address for the entry's controller; the host is meant only
        // to see that a controller is there.
        auto* board = reinterpret_cast<velt::boardio::CpinFUSIONController*>(&dummy_);
        // try_emplace leaves an existing entry for the same key untouched; every planted board
        // reports type 3302.
        boards_.try_emplace(key, board, this).first->second.board_type = "3302";
    }

private:
    int dummy_ = 0;
};

class ModuleHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any load so the module finds where to write its calls.
        setenv("VELT_TEST_MODULE_LOG", log_path_.c_str(), 1);
        // The environment is process-wide, so settings a previous test left for the module are
        // cleared; the per-device VELT_TEST_MODULE_INIT_n variables are not, which is why the test
        // that sets them unsets them itself.
        for (const char* name :
             {"VELT_TEST_MODULE_USAGE", "VELT_TEST_MODULE_INIT0", "VELT_TEST_MODULE_NAMES"}) {
            unsetenv(name);
        }
        // The previous provider is kept so TearDown can put it back.
        previous_ = velt::platform::SetMessageBoxProvider(&boxes_);
        dialog_.SetupFilePaths();
        std::remove(dialog_.Settings().path().c_str());  // every test starts as a fresh user
    }
    void TearDown() override { velt::platform::SetMessageBoxProvider(previous_); }

    // The module path LoadExternalModule reads; with none written the configuration dialog opens
    // straight away.
    void Configure(const std::string& module) {
        ASSERT_TRUE(velt::platform::WriteProfileString(dialog_.Settings().path(), "Configuration",
                                                       "Module", module));
    }
    // The usage text is stored as given; how the host reads it is what
    // AssignmentValuesReadAsNumbersAndOnlyPositiveOnesGoIntoService checks.
    void Assign(const std::string& key, const std::string& usage) {
        ASSERT_TRUE(velt::platform::WriteProfileString(dialog_.Settings().path(), "Assignments",
                                                       key, usage));
    }
    // The calls the module saw, without their thread ids.
    std::vector<std::string> Calls() { return calls_.Calls(); }
    // Texts in the order the boxes were shown.
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : boxes_.records()) {
            texts.push_back(box.text);
        }
        return texts;
    }

    velt::test::TempDir dir_{"velt-module-host"};
    std::string log_path_ = (dir_.path() / "calls.log").string();
    // Declared after dir_ and log_path_, which its initialiser depends on; member order is
    // initialisation order.
    velt::test::CallLog calls_{log_path_};
    ScriptedMessageBoxProvider boxes_;
    velt::platform::MessageBoxProvider* previous_ = nullptr;
    ScriptedView view_;
    // Declared last, so destroyed first: its destructor's unload still finds view_, boxes_ and the
    // call log alive.
    TestDialog dialog_{&view_};
};

TEST_F(ModuleHostTest, InServiceInKeyOrderAndOutOfServiceInTheSameOrder) {
    // Added out of key order: "000001FF" (device 511) sorts before "00000A10" (device 2576), so
    // 511 goes into service first.
    dialog_.AddBoard("00000A10");
    dialog_.AddBoard("000001FF");
    Assign("00000A10", "1");
    Assign("000001FF", "2");
    Configure(kRecording);

    dialog_.LoadExternalModule();
    ASSERT_TRUE(dialog_.IsModuleLoaded());
    EXPECT_EQ(view_.texts, std::vector<std::string>{"Test Module"});
    EXPECT_EQ(view_.dialogs, 0);
    EXPECT_TRUE(boxes_.records().empty());

    dialog_.UnloadExternalModule();
    EXPECT_FALSE(dialog_.IsModuleLoaded());
    // Unloading also releases the shared library.
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kRecording));
    // Initialize takes usage then device id, so "Initialize 2 511" is key 000001FF as usage 2; the
    // 0 0 pair opens and closes the module's service around the boards, which leave in the order
    // they came.
    const std::vector<std::string> expected = {
        "GetModuleUsage",   "Initialize 0 0",    "GetModuleName 0",  "GetModuleName 1",
        "GetModuleName 2",  "GetModuleName 3",   "Initialize 2 511", "Initialize 1 2576",
        "Uninitialize 511", "Uninitialize 2576", "Uninitialize 0"};
    EXPECT_EQ(Calls(), expected);
}

TEST_F(ModuleHostTest, EmptyPathOpensTheConfigurationWithoutAsking) {
    // Nothing was configured, so the path is empty.
    dialog_.LoadExternalModule();
    EXPECT_EQ(view_.dialogs, 1);
    EXPECT_TRUE(boxes_.records().empty());
    EXPECT_FALSE(dialog_.IsModuleLoaded());
    EXPECT_EQ(dialog_.ModuleNameText(), "Not configured");
}

TEST_F(ModuleHostTest, ModulesThatCannotServeAskForAnother) {
    struct Case {
        const char* label;
        std::string path;
        const char* usage;
        const char* init0;
        const char* question;
    };
    const Case cases[] = {
        {"missing file", (dir_.path() / "Missing.so").string(), nullptr, nullptr, kUnableToLoad},
        {"not a library", log_path_, nullptr, nullptr, kUnableToLoad},
        {"export missing", kNoUninitialize, nullptr, nullptr, kUnableToLoad},
        {"usage 11", kRecording, "11", nullptr, kInvalidUsage},
        {"Initialize(0, 0) fails", kRecording, nullptr, "5", kErrorInitializing},
    };
    // Makes the "not a library" case point at a file that exists but holds text.
    velt::test::WriteFile(log_path_, "not a library\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each load shows one question; No is queued for it in advance so the load returns without
        // opening the configuration.
        boxes_.QueueAnswer(velt::platform::kIdNo);
        // Cleared when a case gives none, so one case's value does not reach the next.
        c.usage != nullptr ? setenv("VELT_TEST_MODULE_USAGE", c.usage, 1)
                           : unsetenv("VELT_TEST_MODULE_USAGE");
        c.init0 != nullptr ? setenv("VELT_TEST_MODULE_INIT0", c.init0, 1)
                           : unsetenv("VELT_TEST_MODULE_INIT0");
        Configure(c.path);
        // Counted before, so only this load's box is checked.
        const std::size_t before = boxes_.records().size();
        dialog_.LoadExternalModule();
        EXPECT_FALSE(dialog_.IsModuleLoaded());
        const auto records = boxes_.records();
        ASSERT_EQ(records.size(), before + 1);
        const auto& box = records.back();
        EXPECT_EQ(box.text, c.question);
        EXPECT_EQ(box.icon, velt::platform::MessageBoxIcon::kQuestion);
        EXPECT_EQ(box.buttons, velt::platform::MessageBoxButtons::kYesNo);
        EXPECT_EQ(view_.dialogs, 0) << "No must not open the configuration";
        EXPECT_EQ(dialog_.ModuleNameText(), "Not configured");
    }
}

TEST_F(ModuleHostTest, YesOpensTheConfigurationAndASavedModuleIsLoaded) {
    Configure((dir_.path() / "Missing.so").string());
    boxes_.QueueAnswer(velt::platform::kIdYes);
    // Stands in for the user saving a working module; returning true reports the save, and the
    // host then loads the new path without a second question.
    view_.actions.push_back([&](CVELTCDUDlg& dialog) {
        EXPECT_TRUE(velt::platform::WriteProfileString(dialog.Settings().path(), "Configuration",
                                                       "Module", kRecording));
        return true;
    });
    dialog_.LoadExternalModule();
    EXPECT_EQ(view_.dialogs, 1);
    EXPECT_TRUE(dialog_.IsModuleLoaded());
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kUnableToLoad});
}

TEST_F(ModuleHostTest, UnassignedOrTooHighUsageOpensTheConfigurationCancelKeepsTheModule) {
    dialog_.AddBoard("00000001");
    dialog_.AddBoard("00000002");
    dialog_.AddBoard("00000003");
    Assign("00000001", "3");  // above N = 2: unassigned
    Assign("00000002", "0");  // assigned but never taken into service
    Assign("00000003", "1");
    Configure(kRecording);

    dialog_.LoadExternalModule();
    EXPECT_EQ(view_.dialogs, 1);
    ASSERT_TRUE(dialog_.IsModuleLoaded());
    // The key above N is left out of the table; the 0 stays in it without an Initialize.
    const std::map<std::string, int32_t> assignments = {{"00000002", 0}, {"00000003", 1}};
    EXPECT_EQ(dialog_.Assignments(), assignments);
    const auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Initialize 1 3"), 1);
    // Two Initialize calls: the module's own 0 0 and board 00000003 as usage 1.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("Initialize", 0) == 0; }),
              2);
}

TEST_F(ModuleHostTest, AssignmentValuesReadAsNumbersAndOnlyPositiveOnesGoIntoService) {
    struct Case {
        const char* text;
        bool unassigned;  // opens the configuration dialog, not in the table
        int32_t usage;    // in the table otherwise
    };
    // Only values above N, -1 and the empty text count as unassigned; 0, -5 and "abc" stay in the
    // table without an Initialize, and "2abc" reads as 2 from its leading digits.
    const Case cases[] = {
        {"1", false, 1}, {"2", false, 2},    {"3", true, 0},  // N = 2
        {"-1", true, 0}, {"0", false, 0},    {"-5", false, -5},        {"abc", false, 0},
        {"", true, 0},   {"2abc", false, 2}, {"99999999999", true, 0},  // saturates far above N,
                                                                        // never wraps to a small
                                                                        // usage
    };
    dialog_.AddBoard("00000001");
    Configure(kRecording);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        Assign("00000001", c.text);
        // The log is emptied so each case sees only its own load's calls.
        std::remove(log_path_.c_str());
        const int dialogs_before = view_.dialogs;
        dialog_.LoadExternalModule();
        ASSERT_TRUE(dialog_.IsModuleLoaded());
        EXPECT_EQ(view_.dialogs - dialogs_before, c.unassigned ? 1 : 0);
        const auto calls = Calls();
        // Device id 1 comes from the key "00000001".
        const bool initialised =
            std::find(calls.begin(), calls.end(), "Initialize " + std::to_string(c.usage) + " 1") !=
            calls.end();
        if (c.unassigned) {
            EXPECT_TRUE(dialog_.Assignments().empty());
        } else {
            EXPECT_EQ(dialog_.Assignments(),
                      (std::map<std::string, int32_t>{{"00000001", c.usage}}));
            EXPECT_EQ(initialised, c.usage > 0);
        }
    }
}

TEST_F(ModuleHostTest, SavingFromTheAssignmentPromptReloadsTheModuleOnce) {
    dialog_.AddBoard("00000001");
    Configure(kRecording);
    view_.actions.push_back([&](CVELTCDUDlg& dialog) {
        EXPECT_TRUE(velt::platform::WriteProfileString(dialog.Settings().path(), "Assignments",
                                                       "00000001", "2"));
        return true;
    });
    dialog_.LoadExternalModule();
    ASSERT_TRUE(dialog_.IsModuleLoaded());
    EXPECT_EQ(view_.dialogs, 1);
    // Outer load, nested load, the outer unloads the nested one and loads again.
    const auto calls = Calls();
    // Three loads against two unloads, so the last load stays in service and ends with the board's
    // Initialize 2 1.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Initialize 0 0"), 3);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "Uninitialize 0"), 2);
    EXPECT_EQ(calls.back(), "Initialize 2 1");
}

TEST_F(ModuleHostTest, DeviceErrorsShowTheirBoxAndTheNextBoardGoesOn) {
    dialog_.AddBoard("00000001");
    dialog_.AddBoard("00000002");
    dialog_.AddBoard("00000003");
    // All three boards share usage 1, so only the per-device results tell them apart.
    for (const char* key : {"00000001", "00000002", "00000003"}) {
        Assign(key, "1");
    }
    setenv("VELT_TEST_MODULE_INIT_1", "6", 1);
    setenv("VELT_TEST_MODULE_INIT_2", "31", 1);
    Configure(kRecording);
    dialog_.LoadExternalModule();
    // SetUp does not clear these two, so they are unset here before any later test loads.
    unsetenv("VELT_TEST_MODULE_INIT_1");
    unsetenv("VELT_TEST_MODULE_INIT_2");

    EXPECT_TRUE(dialog_.IsModuleLoaded());
    // Boxes follow key order: device 1's result 6, then device 2's 31; device 3 is still
    // initialised.
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kDeviceError6, kDeviceErrorOther}));
    for (const auto& box : boxes_.records()) {
        EXPECT_EQ(box.icon, velt::platform::MessageBoxIcon::kError);
        EXPECT_EQ(box.buttons, velt::platform::MessageBoxButtons::kOk);
    }
    const auto calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Initialize 1 3"), calls.end());
}

class RecordingSink : public SwitchSink {
public:
    // Keeps the key, number and direction the configuration dialog would receive.
    void OnSwitch(const std::string& key, int32_t number, int32_t direction) override {
        seen.push_back(key + " " + std::to_string(number) + " " + std::to_string(direction));
    }
    std::vector<std::string> seen;
};

TEST_F(ModuleHostTest, SwitchesReachTheModuleOrTheOpenConfigurationDialog) {
    dialog_.AddBoard("000001FF");
    Assign("000001FF", "1");
    Configure(kRecording);
    dialog_.LoadExternalModule();
    ASSERT_TRUE(dialog_.IsModuleLoaded());

    dialog_.ProcessInput("000001FF", 13, 1);
    dialog_.ProcessInput("ZZ", 13, 1);  // device id 0: dropped
    // Reaches the module while no configuration dialog is attached.
    dialog_.ProcessBrightnessChange("000001FF", 100);

    RecordingSink sink;
    // While attached, switches go to the sink by key and brightness reaches neither the module nor
    // the sink, as the counts below show.
    dialog_.AttachConfigDialog(&sink);
    dialog_.ProcessInput("000001FF", 0, 1);
    dialog_.ProcessBrightnessChange("000001FF", 120);
    dialog_.DetachConfigDialog();

    const auto calls = Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ProcessInput 511 13 1"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "ProcessBrightness 511 100"), calls.end());
    // Only the two Process calls from before the attach reach the module.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("Process", 0) == 0; }),
              2);
    EXPECT_EQ(sink.seen, std::vector<std::string>{"000001FF 0 1"});
}

TEST_F(ModuleHostTest, NoSwitchReachesAModuleOnceItsUnloadBegan) {
    dialog_.AddBoard("000001FF");
    Assign("000001FF", "1");
    Configure(kRecording);
    std::atomic<bool> stop{false};
    std::vector<std::thread> boards;
    // Three threads keep sending the same switch while the test thread loads and unloads.
    for (int b = 0; b < 3; ++b) {
        boards.emplace_back([&] {
            while (!stop.load()) {
                dialog_.ProcessInput("000001FF", 5, 1);
                // Keys come at human rates; a tight loop would only starve
                // the loads on a busy machine.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Twenty short rounds give switches many chances to meet a load or an unload half done.
    for (int round = 0; round < 20; ++round) {
        dialog_.LoadExternalModule();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // switches arrive meanwhile
        dialog_.UnloadExternalModule();
    }
    stop.store(true);
    for (auto& thread : boards) {
        thread.join();
    }
    // Every ProcessInput lies between an Initialize 0 0 and the next Uninitialize 0.
    bool started = false;
    int switches = 0;
    // The log keeps call order, so a ProcessInput after an Uninitialize 0 and before the next
    // Initialize 0 0 would mean a switch met a module being unloaded or gone.
    for (const auto& call : Calls()) {
        if (call == "Initialize 0 0") {
            started = true;
        } else if (call == "Uninitialize 0") {
            started = false;
        } else if (call.rfind("ProcessInput", 0) == 0) {
            ++switches;
            EXPECT_TRUE(started) << "a switch reached a module outside its service";
        }
    }
    EXPECT_GT(switches, 0) << "no switch met the module: the race was not exercised";
}

}  // namespace
