// The controller as users run it: velt-vboard with a "3302" and a "331A"
// board, velt-cdu --headless, and a module library that records every call.
#include <regex>

#include "controller_fixture.h"
#include "platform/named_objects.h"

namespace velt::e2e {
namespace {

using ControllerE2ETest = ControllerFixture;

TEST_F(ControllerE2ETest, LoadsInOrderAndKeysReachTheModule) {
    StartBoards();
    StartController();
    // The first eight calls must come in exactly this order, and each board's Initialize carries
    // its number from the fixture's Assignments section (1 for the 3302, 2 for the 331A) and then
    // its id.
    const std::vector<std::string> start = {"GetModuleUsage",
                                            "Initialize 0 0",
                                            "GetModuleName 0",
                                            "GetModuleName 1",
                                            "GetModuleName 2",
                                            "GetModuleName 3",
                                            "Initialize 1 " + std::to_string(kId3302),
                                            "Initialize 2 " + std::to_string(kId331A)};
    auto calls = Calls();
    ASSERT_GE(calls.size(), start.size());
    // Only the first eight calls are compared, since the 331A's start report follows them.
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 8), start);

    // The 331A board's complete report at start: markers around every switch.
    const std::string id331 = std::to_string(kId331A);
    // With kId331A = 0x1234 this waits for "ProcessInput 4660 0 0"; the counts of exactly 1 check
    // that the start report is sent once, not repeated.
    ASSERT_TRUE(WaitForCall("ProcessInput " + id331 + " 0 0"));
    EXPECT_EQ(Count("ProcessInput " + id331 + " 0 1"), 1);
    EXPECT_EQ(Count("ProcessInput " + id331 + " 7 0"), 1);

    const std::string id3302 = std::to_string(kId3302);
    struct Key {
        std::string command;
        std::string call;
    };
    // Each pair is a velt-vboard command, which must answer "ok", and the call the module must
    // then receive: 1 for a press, 0 for a release.
    const Key keys[] = {
        {std::string("press ") + k3302 + " 13", "ProcessInput " + id3302 + " 13 1"},
        {std::string("release ") + k3302 + " 13", "ProcessInput " + id3302 + " 13 0"},
        {std::string("press ") + k3302 + " 60", "ProcessInput " + id3302 + " 60 1"},
        {std::string("press ") + k3302 + " 66", "ProcessInput " + id3302 + " 66 1"},
        {std::string("press ") + k3302 + " 82", "ProcessInput " + id3302 + " 82 1"},
        {std::string("press ") + k331A + " 5", "ProcessInput " + id331 + " 5 1"},
        {std::string("release ") + k331A + " 5", "ProcessInput " + id331 + " 5 0"},
    };
    for (const auto& key : keys) {
        EXPECT_EQ(Board(key.command), "ok");
        EXPECT_TRUE(WaitForCall(key.call)) << key.command;
    }
    // Releases of the coded groups are never reported.
    Board(std::string("release ") + k3302 + " 60");
    // The release of key 60 is not awaited; the later press of key 1 on the same board is, and by
    // then a report of that release would have been logged before it.
    Board(std::string("press ") + k3302 + " 1");
    ASSERT_TRUE(WaitForCall("ProcessInput " + id3302 + " 1 1"));
    EXPECT_EQ(Count("ProcessInput " + id3302 + " 60 0"), 0);

    // Keys arrive on the boards' threads, not on the window thread.
    const auto threaded = Calls(true);
    // Gives the " tid=..." tail of the first line starting with `prefix`, or an empty string when
    // no line does.
    const auto tid = [&](const std::string& prefix) {
        for (const auto& line : threaded) {
            if (line.rfind(prefix, 0) == 0) {
                return line.substr(line.find(" tid="));
            }
        }
        return std::string();
    };
    EXPECT_NE(tid("Initialize 0 0"), tid("ProcessInput " + id3302 + " 13 1"));
    EXPECT_NE(tid("ProcessInput " + id3302), tid("ProcessInput " + id331));
}

TEST_F(ControllerE2ETest, LedRequestsLightTheRightOutputs) {
    StartBoards();
    StartController();
    // Led puts the state in bit 16 and the LED number in the low bits; the results come back in
    // request order, so a repeated request (1074) and an LED out of range (-4 on the 3302, -2 on
    // the 331A) each line up with their own request.
    const auto results = Request({
        Led(kId3302, 1, 1),  // port 1 bit 0 low
        Led(kId3302, 1, 1),  // again: already in that state
        Led(kId3302, 7, 1),  // no output, recorded
        Led(kId3302, 7, 1),
        Led(kId3302, 300, 1),
        Led(kId331A, 1, 1),
        Led(kId331A, 254, 1),  // port 0 bit 5 low
        Led(kId331A, 300, 1),
        Led(0, 1, 1),
        Led(0x999, 1, 1),
    });
    EXPECT_EQ(results,
              (std::vector<std::string>{"0", "1074", "0", "1074", "-4", "0", "0", "-2", "6", "6"}));
    const BoardState legacy = State(k3302);
    ASSERT_EQ(legacy.ports.size(), 4u);
    // 0xFE is every pin high except bit 0 of port 1; on the 331A, 0xDF is every pin high except
    // bit 5 of port 0.
    EXPECT_EQ(legacy.ports[1], 0xFE);
    const BoardState matrix = State(k331A);
    ASSERT_EQ(matrix.ports.size(), 4u);
    EXPECT_EQ(matrix.ports[0], 0xDF);
    EXPECT_TRUE(matrix.matrix_on);
    EXPECT_TRUE(AnyMatrixLedLit(matrix));

    EXPECT_EQ(Request({Led(255, 1, 0)}), std::vector<std::string>{"0"});
    EXPECT_EQ(State(k3302).ports[1], 0xFF);
    EXPECT_FALSE(AnyMatrixLedLit(State(k331A)));
}

TEST_F(ControllerE2ETest, BacklightModeLevelAndTestCycle) {
    StartBoards();
    StartController();
    const std::string dev = std::to_string(kId331A);
    // Level before any mode gives 5023; mode 2 gives -1 and mode 65537 gives -2; mode 1 gives 0,
    // then 1074 when set again; both requests for LED 253 give 0; level 150 gives -1 and level 50
    // gives 0, which channel 0 then reads back.
    const auto results = Request({
        "CDU-SETBLLEVEL " + dev + " 50",  // mode 0: wrong mode
        "CDU-SETBLMODE " + dev + " 2",
        "CDU-SETBLMODE " + dev + " 65537",
        "CDU-SETBLMODE " + dev + " 1",
        "CDU-SETBLMODE " + dev + " 1",
        Led(kId331A, 253, 1),
        Led(kId331A, 253, 1),
        "CDU-SETBLLEVEL " + dev + " 150",
        "CDU-SETBLLEVEL " + dev + " 50",
    });
    EXPECT_EQ(results,
              (std::vector<std::string>{"5023", "-1", "-2", "0", "1074", "0", "0", "-1", "0"}));
    BoardState state = State(k331A);
    ASSERT_FALSE(state.chip_channels.empty());
    EXPECT_EQ(state.chip_channels[0], 50);

    // The test cycle ramps up and down again over about four seconds.
    const auto started = std::chrono::steady_clock::now();
    // Level 254 starts the test cycle, and the request is answered only after it ends: at least
    // 512 * 8 = 4096 ms later, with channel 0 back at 0.
    EXPECT_EQ(Request({"CDU-SETBLLEVEL " + dev + " 254"}, 8000), std::vector<std::string>{"0"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(512 * 8));
    state = State(k331A);
    ASSERT_FALSE(state.chip_channels.empty());
    EXPECT_EQ(state.chip_channels[0], 0);
}

TEST_F(ControllerE2ETest, TestReportWrites204Base64Characters) {
    StartBoards();
    StartController();
    // The same request for device 999, which no board has, gives 6.
    EXPECT_EQ(Request({"{E18FAE0A-55E3-4202-B37E-429FB3562421} " + std::to_string(kId331A) + " 0",
                       "{E18FAE0A-55E3-4202-B37E-429FB3562421} 999 0"}),
              (std::vector<std::string>{"0", "6"}));
    const std::string file = std::string(std::getenv("XDG_CONFIG_HOME")) +
                             "/Quillmark Limited/pinFUSION Board Tester/VELT-CDU.INI";
    const std::string text = velt::platform::ReadProfileString(file, "Test Data", "Module", "");
    // 204 Base64 characters are 51 groups of four, holding 153 bytes, or 151 to 152 when the text
    // ends in padding.
    EXPECT_EQ(text.size(), 204u);
    EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9+/]+={0,2}")));
    // The record starts with the board's key.
    EXPECT_EQ(text.substr(0, 11), "MDAwMDEyMzQ");
}

TEST_F(ControllerE2ETest, UnplugAndPlugReopenEveryBoardAndReloadTheModule) {
    StartBoards();
    StartController();
    // Unplugging one board takes the module out of service and loads it again (the second
    // "Initialize 0 0") even before the board returns. After the plug, the 3302 has two Initialize
    // calls and the 331A three, because every board is reopened at each change.
    EXPECT_EQ(Board(std::string("unplug ") + k3302), "ok");
    ASSERT_TRUE(WaitForCall("Uninitialize 0"));
    ASSERT_TRUE(WaitForCall("Initialize 0 0", 2));
    EXPECT_EQ(Board(std::string("plug ") + k3302), "ok");
    ASSERT_TRUE(WaitForCall("Initialize 1 " + std::to_string(kId3302), 2));
    ASSERT_TRUE(WaitForCall("Initialize 2 " + std::to_string(kId331A), 3));
    Board(std::string("press ") + k3302 + " 13");
    EXPECT_TRUE(WaitForCall("ProcessInput " + std::to_string(kId3302) + " 13 1"));
}

TEST_F(ControllerE2ETest, ABoardLockedByAnotherProgramIsLeftOut) {
    StartBoards();
    // The lock another program holds: "<product id>-<serial>:Locked".
    auto lock = velt::platform::NamedMutex::CreateNew(std::string("3ea-") + k3302 + ":Locked");
    ASSERT_NE(lock, nullptr);
    StartController(1);
    EXPECT_EQ(Count("Initialize 1 " + std::to_string(kId3302)), 0);
    EXPECT_EQ(Count("Initialize 2 " + std::to_string(kId331A)), 1);
}

// A copy started by cron, su or a service has another runtime folder: the
// board's own lock still keeps it off the boards the first copy drives.
TEST_F(ControllerE2ETest, ASecondCopyWithAnotherRuntimeFolderLeavesTheBoardsOut) {
    StartBoards();
    StartController();
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const fs::path other_runtime = dir_.path() / "other-runtime";
    fs::create_directories(other_runtime);
    // owner_all gives the folder mode 0700.
    fs::permissions(other_runtime, fs::perms::owner_all);
    const std::string second_calls = (dir_.path() / "second-calls.log").string();
    const std::string boards = runtime + "/velt-cdu/vboards";
    // The second copy's environment is fixed when its constructor runs execv, so it sees the first
    // copy's board folder but its own runtime folder and call log; the variables are restored at
    // once for the fixture and the first copy.
    setenv("VELT_CDU_VBOARD_DIR", boards.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", other_runtime.c_str(), 1);
    setenv("VELT_TEST_MODULE_LOG", second_calls.c_str(), 1);
    ChildProcess second(BuiltProgram("velt-cdu").string(), {"--headless"});
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("VELT_TEST_MODULE_LOG", calls_path_.c_str(), 1);
    unsetenv("VELT_CDU_VBOARD_DIR");
    ASSERT_TRUE(second.WaitForLine("running with 0 board")) << second.Output();

    Board(std::string("press ") + k3302 + " 13");
    EXPECT_TRUE(WaitForCall("ProcessInput " + std::to_string(kId3302) + " 13 1"));
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 0);
    // No ProcessInput in the second copy's log means the key went only to the first copy.
    EXPECT_EQ(ReadFile(second_calls).find("ProcessInput"), std::string::npos)
        << ReadFile(second_calls);
    // The first copy still drives both boards.
    EXPECT_EQ(Request({Led(kId3302, 2, 1), Led(kId331A, 2, 1)}),
              (std::vector<std::string>{"0", "0"}));
}

TEST_F(ControllerE2ETest, SigtermSwitchesOutputsOffAndTakesTheModuleOutOfService) {
    StartBoards();
    StartController();
    ASSERT_EQ(Request({Led(kId3302, 2, 1), Led(kId331A, 254, 1), Led(kId331A, 253, 1)}),
              (std::vector<std::string>{"0", "0", "0"}));
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0);
    const auto calls = Calls();
    ASSERT_GE(calls.size(), 3u);
    // The last three calls are each board's Uninitialize, the 3302 then the 331A, followed by the
    // module's own Uninitialize 0.
    EXPECT_EQ(
        std::vector<std::string>(calls.end() - 3, calls.end()),
        (std::vector<std::string>{"Uninitialize " + std::to_string(kId3302),
                                  "Uninitialize " + std::to_string(kId331A), "Uninitialize 0"}));
    ExpectEveryOutputOff();
}

// The module is inside ProcessInput and sends a blocking LED request while
// the controller is already stopping: the stop must answer it, then end.
TEST_F(ControllerE2ETest, ABlockingRequestDuringAStopIsAnsweredAndTheStopEnds) {
    // The request file is written before key 100 is pressed, so the module sends the LED request
    // from inside that ProcessInput, 400 ms in; SIGTERM arrives while the module is still there.
    setenv("VELT_TEST_MODULE_REQUEST_DELAY_MS", "400", 1);  // read by the controller's module
    StartBoards();
    StartController();
    velt::test::WriteFile(requests_path_, Led(kId3302, 2, 1) + "\n");
    Board(std::string("press ") + k3302 + " 100");
    const std::string id = std::to_string(kId3302);
    ASSERT_TRUE(WaitForCall("ProcessInput " + id + " 100 1"));
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0) << controller_->Output();

    const auto calls = Calls();
    const auto answered =
        std::find(calls.begin(), calls.end(),
                  "Result VELT-CDU-SETLED " + id + " " + std::to_string((1 << 16) | 2) + " = 0");
    const auto out_of_service = std::find(calls.begin(), calls.end(), "Uninitialize " + id);
    EXPECT_NE(answered, calls.end());
    EXPECT_NE(out_of_service, calls.end());
    EXPECT_LT(answered, out_of_service);
    // The LED it lit was switched off again on the way out.
    EXPECT_EQ(State(k3302).ports, (std::vector<int>{255, 255, 255, 255}));
}

// Modules switch their lamps off from Uninitialize; at the stop those
// requests are answered at once, on the window thread: refused (6), since
// the outputs are off already.
TEST_F(ControllerE2ETest, RequestsSentFromUninitializeAtTheStopAreHandled) {
    setenv("VELT_TEST_MODULE_UNINIT_REQUESTS", "1", 1);  // read by the controller's module
    StartBoards();
    StartController();
    velt::test::WriteFile(requests_path_, Led(kId3302, 2, 0) + "\n");
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0) << controller_->Output();
    const std::string id = std::to_string(kId3302);
    // With state 0 the packed value is just the LED number, (0 << 16) | 2 = 2.
    const std::string result = "Result VELT-CDU-SETLED " + id + " " + std::to_string(2) + " = ";
    const auto calls = Calls();
    const auto uninitialize = std::find(calls.begin(), calls.end(), "Uninitialize " + id);
    ASSERT_NE(uninitialize, calls.end());
    ASSERT_NE(uninitialize + 1, calls.end());
    // The answer must be the very next logged call after the board's Uninitialize.
    EXPECT_EQ(*(uninitialize + 1), result + "6");  // not -998: the window still answered
}

TEST_F(ControllerE2ETest, AStopDuringTheStartUpDelayEndsAtOnceAndOpensNothing) {
    Set("Configuration", "Delay", "30");
    StartBoards();
    ChildProcess controller(BuiltProgram("velt-cdu").string(), {"--headless"});
    // SIGTERM is sent only once the program blocks it, so that it stops in an orderly way instead
    // of dying of the signal; exit code 0, no "running with" line and an empty call log show that
    // the delay ended early.
    ASSERT_TRUE(controller.WaitUntilBlocking(SIGTERM));
    controller.Signal(SIGTERM);
    EXPECT_EQ(controller.Wait(5000), 0) << controller.Output();
    EXPECT_EQ(controller.Output().find("running with"), std::string::npos) << controller.Output();
    EXPECT_TRUE(Calls().empty());
    // Nothing was locked: another copy can take both boards at once.
    Set("Configuration", "Delay", "0");
    // This copy must take both boards, which shows that the stopped copy left no locks behind.
    StartController(2);
}

TEST_F(ControllerE2ETest, ASecondCopyEndsAtOnceAndLeavesTheFirstRunning) {
    StartBoards();
    StartController();
    ChildProcess second(BuiltProgram("velt-cdu").string(), {"--headless"});
    // The second copy must exit by itself with 0. WaitForLine with a text that never comes only
    // reads what is left on its output pipe into Output() before the check that it is empty.
    EXPECT_EQ(second.Wait(), 0);
    second.WaitForLine("never", 100);
    EXPECT_EQ(second.Output(), "");  // its one line goes to standard error
    Board(std::string("press ") + k3302 + " 13");
    EXPECT_TRUE(WaitForCall("ProcessInput " + std::to_string(kId3302) + " 13 1"));
}

TEST_F(ControllerE2ETest, UnusableModulesLeaveTheControllerRunning) {
    struct Case {
        std::string module;
        std::string usage;
    };
    const Case cases[] = {
        {(dir_.path() / "Missing.so").string(), "12"},
        {calls_path_, "12"},  // not a library
        {std::string(VELT_TEST_MODULE_DIR) + "/RecordingModuleNoUninitialize.so", "12"},
        {std::string(VELT_TEST_MODULE_DIR) + "/RecordingModule.so", "11"},
    };
    // Creating the log empty makes the second case's file exist and starts Count at zero.
    velt::test::WriteFile(calls_path_, "");
    StartBoards();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module + " usage " + c.usage);
        Set("Configuration", "Module", c.module);
        setenv("VELT_TEST_MODULE_USAGE", c.usage.c_str(), 1);
        StartController();
        controller_->Signal(SIGTERM);
        EXPECT_EQ(controller_->Wait(), 0);
        // Each controller is reaped and released before the next starts, so only one copy runs at
        // a time.
        controller_.reset();
    }
    // The usage variable is removed so that it does not reach controllers started by later tests
    // in this process.
    unsetenv("VELT_TEST_MODULE_USAGE");
    EXPECT_EQ(Count("Initialize 0 0"), 0);
}

}  // namespace
}  // namespace velt::e2e
