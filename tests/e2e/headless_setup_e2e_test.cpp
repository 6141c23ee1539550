// A headless box set up from the command line alone, the status lines the
// headless controller writes on standard error, and how a second stop
// signal ends a stop that is stuck.
#include "controller_fixture.h"

namespace velt::e2e {
namespace {

using CommandResult = velt::test::ProgramResult;

// Adds a status file that catches the headless controller's standard error to the controller
// fixture, plus helpers that run the build's programs to their end and search that file.
class HeadlessE2ETest : public ControllerFixture {
protected:
    // The base setup must run first: dir_ comes from it, and the VELT_CDU_SYSCONFDIR value below
    // goes straight into fs::path, so it must already be set, because a null from getenv there is
    // undefined.
    void SetUp() override {
        ControllerFixture::SetUp();
        // Status, WaitForStatus and StartWithStatus all read this path, so none of them may be
        // used before SetUp.
        status_path_ = (dir_.path() / "status.txt").string();
        // The test modules are found through the machine-wide folder list.
        velt::test::WriteFile(fs::path(std::getenv("VELT_CDU_SYSCONFDIR")) / "extra-modules",
                              std::string(VELT_TEST_MODULE_DIR) + "\n");
    }

    // Runs a program of the build to its end, standard output and error apart.
    CommandResult Run(const std::string& program, const std::vector<std::string>& args) {
        // The result holds exit_code, out and err separately, so a test can check what went to
        // each stream.
        return velt::test::RunProgram(BuiltProgram(program), args);
    }

    // Most setup commands the tests run are this program with arguments only; the headless
    // controller itself is started through StartWithStatus instead.
    CommandResult Cdu(const std::vector<std::string>& args) { return Run("velt-cdu", args); }

    // The controller with its standard error in a file.
    void StartWithStatus(int boards = 2) {
        // The controller's standard output is watched for readiness and its standard error goes to
        // the status file. The default of 2 matches the two boards StartBoards provides. "running
        // with 2 board" also matches "running with 2 boards", because only a substring is looked
        // for. A failed ASSERT here returns only from this helper, so the caller goes on with
        // whatever controller_ holds.
        controller_ = std::make_unique<ChildProcess>(BuiltProgram("velt-cdu"),
                                                     std::vector<std::string>{"--headless"},
                                                     ChildOptions{.error_file = status_path_});
        ASSERT_TRUE(controller_->WaitForLine("running with " + std::to_string(boards) + " board"))
            << controller_->Output() << Status();
    }

    // Re-reads the whole file on each call, so it shows every status line written so far and none
    // are consumed.
    std::string Status() { return ReadFile(status_path_); }

    // CallLog is used here only for its polling loop: the predicate ignores the parsed calls and
    // searches the raw file text. It returns false once timeout_ms passes without the text
    // appearing.
    bool WaitForStatus(const std::string& text, int timeout_ms = 5000) {
        return velt::test::CallLog(status_path_)
            .WaitUntil([&](const auto&) { return Status().find(text) != std::string::npos; },
                       timeout_ms);
    }

    // A status line, or its beginning.
    std::string StatusLine(const std::string& text) { return "velt-cdu: " + text; }

    // Filled in by SetUp under the fixture's temporary folder.
    std::string status_path_;
};

// Builds the absolute path the controller prints and stores, so the expected strings match it
// exactly.
std::string Module(const std::string& file) {
    return std::string(VELT_TEST_MODULE_DIR) + "/" + file;
}

// Removing the whole settings folder, not just the file, checks that the setup commands create it
// themselves.
TEST_F(HeadlessE2ETest, SetUpFromAnEmptySettingsFolderThenAKeyReachesTheModule) {
    fs::remove_all(fs::path(settings_).parent_path());
    StartBoards();

    const auto modules = Cdu({"--list-modules"});
    ASSERT_EQ(modules.exit_code, 0) << modules.err;
    EXPECT_NE(modules.out.find("- E2E Module\n    file:   " + Module("RecordingModule.so") +
                               "\n    usages: 1 Left, 2 Right\n"),
              std::string::npos)
        << modules.out;
    // A library without every required export is not offered.
    EXPECT_EQ(modules.out.find("RecordingModuleNoUninitialize"), std::string::npos);

    // A bare module name is stored as the absolute path of the file found in the module folders.
    const auto set = Cdu({"--set-module", "RecordingModule"});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(velt::platform::ReadProfileString(settings_, "Configuration", "module", ""),
              Module("RecordingModule.so"));

    // Both boards start unassigned. The hint for assigning them is written to standard error, so
    // the listing on standard output stays plain.
    const auto boards = Cdu({"--list-boards"});
    ASSERT_EQ(boards.exit_code, 0) << boards.err;
    EXPECT_NE(boards.out.find(std::string(k3302) + "  3302  not assigned\n"), std::string::npos)
        << boards.out;
    EXPECT_NE(boards.out.find(std::string(k331A) + "  331A  not assigned\n"), std::string::npos)
        << boards.out;
    EXPECT_NE(boards.err.find("velt-cdu --assign " + std::string(k331A) + "=USAGE"),
              std::string::npos)
        << boards.err;

    // By name (any case, serial in short form) and by number.
    const auto by_name = Cdu({"--assign", "82e=left", "--assign=" + std::string(k331A) + "=2"});
    // "82e" is the short, lowercase form of 0000082E (k3302), and "left" maps to usage 1. The
    // second flag uses the "--assign=" form with a usage number instead of a name.
    ASSERT_EQ(by_name.exit_code, 0) << by_name.err;
    EXPECT_EQ(by_name.out,
              std::string("Board ") + k3302 + ": 1 (Left)\nBoard " + k331A + ": 2 (Right)\n");
    // Assignments are stored under each board's full serial. A default of -1 makes a missing key
    // fail the check.
    EXPECT_EQ(velt::platform::ReadProfileInt(settings_, "Assignments", k3302, -1), 1);
    EXPECT_EQ(velt::platform::ReadProfileInt(settings_, "Assignments", k331A, -1), 2);

    // With usage 1 stored for 3302, the module gets Initialize with that usage and the board's id.
    // The key press then reaches it as ProcessInput.
    StartController();
    EXPECT_TRUE(WaitForCall("Initialize 1 " + std::to_string(kId3302)));
    Board(std::string("press ") + k3302 + " 13");
    EXPECT_TRUE(WaitForCall("ProcessInput " + std::to_string(kId3302) + " 13 1"));
}

TEST_F(HeadlessE2ETest, SetupCommandsRefuseWhatTheControllerCouldNotUse) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err_has;
    };
    // Exit code 1 marks a well-formed command whose value cannot be used, such as an unknown
    // module, a missing export or an absent usage. Exit code 2 marks a malformed command line,
    // such as a non-hex serial, a missing "=USAGE" or --headless combined with another command.
    const Case cases[] = {
        {{"--set-module", "NoSuchModule"}, 1, "no module 'NoSuchModule' in the module folders"},
        {{"--set-module", Module("RecordingModuleNoUninitialize.so")},
         1,
         "cannot be used: it does not export Uninitialize"},
        {{"--assign", "0000082E=Pilot"},
         1,
         "E2E Module has no usage 'Pilot'; its usages: 1 Left, 2 Right"},
        {{"--assign", "0000082E=3"}, 1, "E2E Module has the usages 1 Left, 2 Right"},
        {{"--assign", "0000082E=-2"}, 1, "a usage is a number from -1 up"},
        {{"--assign", "12345678G=1"}, 2, "SERIAL=USAGE"},
        {{"--assign", "0000082E"}, 2, "SERIAL=USAGE"},
        {{"--headless", "--list-modules"}, 2, "--headless on its own"},
    };
    for (const auto& c : cases) {
        // The last argument differs in every case, so it names the failing case in the output.
        SCOPED_TRACE(c.args.back());
        const auto result = Cdu(c.args);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_NE(result.err.find(c.err_has), std::string::npos) << result.err;
    }
    // Nothing was written by the refused commands.
    EXPECT_EQ(velt::platform::ReadProfileString(settings_, "Configuration", "module", ""),
              Module("RecordingModule.so"));
    // -5 is no value a command could store, so a missing or rewritten key shows up as a failure.
    EXPECT_EQ(velt::platform::ReadProfileInt(settings_, "Assignments", k3302, -5), 1);

    // A usage name needs a module to take it from.
    Set("Configuration", "Module", "");
    // With the module cleared, the name "Left" has nothing to be looked up in, while a number
    // would need no module.
    const auto result = Cdu({"--assign", "0000082E=Left"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("a usage name needs a module to take it from: no module is set"),
              std::string::npos)
        << result.err;
}

// Each case rewrites the settings, optionally sets one variable read by the test module, runs the
// controller until it is ready, stops it, and then searches the status file.
TEST_F(HeadlessE2ETest, StatusLinesSayWhatTheControllerUsesAndWhatFailed) {
    struct Case {
        std::string name;
        std::string module;
        std::string assign_331a;
        std::vector<std::string> lines;
        // Left empty when the case needs no variable.
        std::string env = "";  // NAME=VALUE for the test module
    };
    const std::string settings_line = "settings file: " + settings_;
    const Case cases[] = {
        {"in use",
         Module("RecordingModule.so"),
         "2",
         {settings_line, "board 0000082E (3302) found", "board 00001234 (331A) found",
          "module: E2E Module (" + Module("RecordingModule.so") + ")",
          "board 0000082E (3302): usage 1 (Left)", "board 00001234 (331A): usage 2 (Right)"}},
        {"a bare file name is looked up in the module folders",
         "RecordingModule.so",
         "2",
         {"module: E2E Module (" + Module("RecordingModule.so") + ")"}},
        {"no module",
         "",
         "2",
         {"no module is set: list the modules with 'velt-cdu --list-modules' and choose one with "
          "'velt-cdu --set-module NAME'"}},
        {"a missing export",
         Module("RecordingModuleNoUninitialize.so"),
         "2",
         {"module " + Module("RecordingModuleNoUninitialize.so") +
          " cannot be used: it does not export Uninitialize"}},
        {"a missing file",
         (dir_.path() / "Gone.so").string(),
         "2",
         {"module " + (dir_.path() / "Gone.so").string() + " cannot be loaded: " +
          (dir_.path() / "Gone.so").string() + ": cannot open shared object file"}},
        {"an unassigned board",
         Module("RecordingModule.so"),
         "-1",
         {"board 00001234 (331A) is not assigned: assign it with 'velt-cdu --assign "
          "00001234=USAGE' (usages: 1 Left, 2 Right)"}},
        {"a usage the module lacks",
         Module("RecordingModule.so"),
         "3",
         {"board 00001234 (331A) is not assigned"}},
        {"not a CDU module",
         Module("RecordingModule.so"),
         "2",
         {"module " + Module("RecordingModule.so") +
          " is not a CDU module: it reports usage 11, not 12"},
         "VELT_TEST_MODULE_USAGE=11"},
        {"a module that does not start",
         Module("RecordingModule.so"),
         "2",
         {"module " + Module("RecordingModule.so") + " did not start: Initialize(0, 0) returned 5"},
         "VELT_TEST_MODULE_INIT0=5"},
        {"a board the module refuses",
         Module("RecordingModule.so"),
         "2",
         {"board 0000082E: the module refused usage 1 (Initialize returned 6)"},
         "VELT_TEST_MODULE_INIT_" + std::to_string(kId3302) + "=6"},
    };
    // The boards are started once for all cases; each case starts and stops its own controller.
    StartBoards();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Set("Configuration", "Module", c.module);
        Set("Assignments", k331A, c.assign_331a);
        // For "VELT_TEST_MODULE_USAGE=11" this gives the name VELT_TEST_MODULE_USAGE and the value
        // "11". For an empty env, find returns npos and substr yields "", which is never used.
        const std::string env_name = c.env.substr(0, c.env.find('='));
        if (!c.env.empty()) {
            setenv(env_name.c_str(), c.env.substr(c.env.find('=') + 1).c_str(), 1);
        }
        StartWithStatus();
        // A single SIGTERM is a clean stop and ends with 0, unlike the second-signal test.
        controller_->Signal(SIGTERM);
        EXPECT_EQ(controller_->Wait(), 0);
        // The variable is removed only after the controller has exited, so it cannot leak into the
        // next case's controller.
        if (!c.env.empty()) {
            unsetenv(env_name.c_str());
        }
        // The file is read after the exit, so every line the controller wrote is already in it.
        const std::string status = Status();
        for (const auto& line : c.lines) {
            EXPECT_NE(status.find(StatusLine(line)), std::string::npos) << line << "\n" << status;
        }
        // Destroys the finished child before the next case assigns a new one.
        controller_.reset();
    }
}

// A delay of 2 should give a countdown line for 2 s, then one for 1 s.
TEST_F(HeadlessE2ETest, StatusLinesCountTheDelayDownAndFollowBoardsArrivingAndLeaving) {
    Set("Configuration", "Delay", "2");
    StartBoards();
    StartWithStatus();
    // This is read right after the running line, so the whole countdown must already be written by
    // then. Comparing the two positions checks the order.
    const std::string status = Status();
    const auto two = status.find(StatusLine("start-up delay: 2 s left"));
    const auto one = status.find(StatusLine("start-up delay: 1 s left"));
    ASSERT_NE(two, std::string::npos) << status;
    EXPECT_NE(one, std::string::npos) << status;
    EXPECT_LT(two, one);

    // The emulator answers "ok" once it has taken the command. The status line then follows
    // asynchronously, hence the wait.
    EXPECT_EQ(Board(std::string("unplug ") + k3302), "ok");
    EXPECT_TRUE(WaitForStatus(StatusLine("board 0000082E (3302) left"))) << Status();
    EXPECT_EQ(Board(std::string("plug ") + k3302), "ok");
    EXPECT_TRUE(WaitForStatus(StatusLine("board 0000082E (3302) arrived"))) << Status();
    // Only the board that changed is named.
    EXPECT_EQ(Status().find("board 00001234 (331A) left"), std::string::npos) << Status();
}

// What the board layer skipped is said on standard error, by the setup
// command that lists the boards and by the headless controller.
TEST_F(HeadlessE2ETest, WhatTheBoardLayerSkippedIsSaid) {
    // A board file in the emulator's folder that lacks vendor_id should be skipped with a reason.
    // The check covers both the listing command and the headless controller.
    StartBoards();
    const fs::path broken =
        fs::path(std::getenv("XDG_RUNTIME_DIR")) / "velt-cdu" / "vboards" / "0000FF01.board";
    velt::test::WriteFile(broken, "x=1\n");
    const std::string line = "skipping virtual board " + broken.string() + ": missing vendor_id";

    const auto boards = Cdu({"--list-boards"});
    ASSERT_EQ(boards.exit_code, 0) << boards.err;
    EXPECT_NE(boards.err.find(StatusLine(line) + "\n"), std::string::npos) << boards.err;

    StartWithStatus();
    EXPECT_TRUE(WaitForStatus(StatusLine(line))) << Status();
}

// A second headless copy is not an error: it exits 0 with one line on standard error and nothing
// on standard output.
TEST_F(HeadlessE2ETest, ASecondCopySaysThatOneRunsAndEndsWithZero) {
    StartBoards();
    StartController();
    const auto second = Cdu({"--headless"});
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "velt-cdu: VELT-CDU is already running; this copy ends\n");
    // While it runs, listing the boards would disturb it: refused.
    const auto boards = Cdu({"--list-boards"});
    EXPECT_EQ(boards.exit_code, 1);
    EXPECT_NE(boards.err.find("VELT-CDU is running"), std::string::npos) << boards.err;
    // The first copy goes on undisturbed.
    Board(std::string("press ") + k3302 + " 13");
    EXPECT_TRUE(WaitForCall("ProcessInput " + std::to_string(kId3302) + " 13 1"));
}

// Usage -1 for 331A leaves only 3302 in service, so only one Uninitialize is waited for.
TEST_F(HeadlessE2ETest, ASecondSignalEndsAStopThatIsStuckInTheModule) {
    Set("Configuration", "Module", Module("StuckModule.so"));
    Set("Assignments", k331A, "-1");
    StartBoards();
    StartController(2);
    ASSERT_TRUE(WaitForCall("LedResult 0")) << ReadFile(calls_path_);
    // 0xFE has only pin 0 low, which shows the module's LED request reached the board before the
    // stop.
    ASSERT_EQ(State(k3302).ports[1], 0xFE);

    controller_->Signal(SIGTERM);
    ASSERT_TRUE(WaitForCall("Uninitialize " + std::to_string(kId3302)));
    controller_->Signal(SIGTERM);
    // The module sleeps 30 s in Uninitialize: only an end at once is this quick.
    EXPECT_EQ(controller_->Wait(3000), 128 + SIGTERM);
    // All pins are high again after the forced end.
    EXPECT_EQ(State(k3302).ports, (std::vector<int>{255, 255, 255, 255}));
    // Nothing is left locked: a new copy takes both boards.
    Set("Configuration", "Module", Module("RecordingModule.so"));
    // This start asserts that both boards are taken again, which would fail if the killed copy had
    // left either one held.
    StartController(2);
}

// An empty folder has no emulator behind it, so ctl must fail with 1 and name the folder and both
// ways to choose another.
TEST_F(HeadlessE2ETest, VboardCtlWithNoEmulatorNamesItsFolderAndHowToChooseAnother) {
    const std::string folder = (dir_.path() / "no-boards-here").string();
    fs::create_directories(folder);
    const auto result = Run("velt-vboard", {"ctl", "--dir", folder, "state", k3302});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("no emulator runs with the board folder " + folder + ";"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("--dir DIR or VELT_CDU_VBOARD_DIR"), std::string::npos);
}

}  // namespace
}  // namespace velt::e2e
