// The options-file check a PMDG module runs when it starts: the simulator's
// folder from simulators.ini, the aircraft's options file below it, the
// value written and the boxes shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/module_interface.h"
#include "module_log.h"
#include "platform/message_box.h"
#include "platform/named_objects.h"
#include "platform/profile_file.h"
#include "simlink/aircraft_apps.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velt::platform::MessageBoxIcon;
using velt::platform::ReadProfileString;
using velt::test::CountMessages;
using velt::test::LogLine;
using velt::test::ReadLogLines;

// The box text expected after a successful write; the unwritable-file test checks that a failed
// write shows some other text.
constexpr const char* kUpdatedBox =
    "PMDG options updated to allow reading variables.\n\nPlease restart Prepar3D.";
// Options file path relative to a SetupPath; every helper joins it to the setup folder, and
// SimulatorFolder creates its parent folders so the write only has to create the file.
constexpr const char* kNarrowbodyOptions = "PMDG/PMDG 737 NGX/737NGX_Options.ini";

class SimlinkOptionsFileTest : public ::testing::Test {
protected:
    // Swaps in a scripted provider so boxes are recorded rather than shown, keeping the old one
    // for TearDown to put back.
    void SetUp() override {
        previous_boxes_ = velt::platform::SetMessageBoxProvider(&boxes_);
        sysconf_ = std::getenv("VELT_CDU_SYSCONFDIR");
        // Removing simulators.ini makes each test start with no simulator installed until Install
        // is called.
        fs::remove(sysconf_ / "simulators.ini");
    }
    void TearDown() override { velt::platform::SetMessageBoxProvider(previous_boxes_); }

    // A Prepar3D version "installed" at `setup_path`.
    void Install(int version, const std::string& setup_path) {
        // Adds SetupPath under the version's own section, so calling it for 4 and 5 gives two
        // independent entries in one file.
        ASSERT_TRUE(velt::platform::WriteProfileString((sysconf_ / "simulators.ini").string(),
                                                       "Prepar3D v" + std::to_string(version),
                                                       "SetupPath", setup_path));
    }
    fs::path SimulatorFolder(int version) {
        // One folder per version under the temporary folder, with the aircraft's folder already
        // made so a missing options file can be created.
        const fs::path folder = dir_.path() / ("P3D v" + std::to_string(version));
        fs::create_directories(folder / "PMDG" / "PMDG 737 NGX");
        return folder;
    }
    static void SetBroadcast(const fs::path& setup, const std::string& value) {
        ASSERT_TRUE(velt::platform::WriteProfileString((setup / kNarrowbodyOptions).string(), "SDK",
                                                       "EnableDataBroadcast", value));
    }
    static std::string Broadcast(const fs::path& setup) {
        // The "(none)" default tells a missing key or file apart from any value that was written.
        return ReadProfileString((setup / kNarrowbodyOptions).string(), "sdk",
                                 "EnableDataBroadcast", "(none)");
    }

    // Runs both versions' checks as the module's start does, with logging on.
    std::vector<LogLine> RunChecks() {
        // Deleting the log first means ReadLogLines sees only this run's lines, even when one test
        // calls RunChecks several times.
        fs::remove(velt::test::ModuleLogPath("SimlinkNarrowbody.log"));
        // Held in `logging` until the log has been read back, so the named mutex exists for the
        // whole run.
        auto logging = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName);
        CSimlinkNarrowbodyApp app;
        // Version 4 is checked before 5, which fixes the order of any boxes and log lines.
        app.CreateINIEntry(4);
        app.CreateINIEntry(5);
        return ReadLogLines(velt::test::ModuleLogPath("SimlinkNarrowbody.log"));
    }

    velt::test::TempDir dir_{"velt-simlink-options"};
    fs::path sysconf_;
    // Keeps every box and beep shown while it is installed; tests compare counts against earlier
    // sizes because records accumulate.
    velt::platform::ScriptedMessageBoxProvider boxes_;
    velt::platform::MessageBoxProvider* previous_boxes_ = nullptr;
};

// With no simulators.ini, each version logs its own error once, at level 1, naming the file and
// section, and no box is shown.
TEST_F(SimlinkOptionsFileTest, NoSimulatorInstalledIsLoggedPerVersionAndNothingIsShown) {
    const auto lines = RunChecks();
    for (int version : {4, 5}) {
        const std::string text = "Unable to locate Prepar3D installation folder (" +
                                 (sysconf_ / "simulators.ini").string() + " [Prepar3D v" +
                                 std::to_string(version) + "]) to set EnableDataBroadcast";
        ASSERT_EQ(CountMessages(lines, text), 1) << text;
        for (const auto& line : lines) {
            if (line.message == text) {
                EXPECT_EQ(line.level, 1);
            }
        }
    }
    EXPECT_TRUE(boxes_.records().empty());
}

TEST_F(SimlinkOptionsFileTest, OnlyAnUnsetOptionsFileIsWrittenAndTheUserToldToRestart) {
    struct Case {
        const char* what;
        const char* before;  // null: no options file
        std::size_t boxes;
        const char* after;
    };
    // Only a missing file or "0" is rewritten to "1" with one box; "1" and any other value such as
    // "7" are left as they are and logged as already set.
    const Case cases[] = {
        {"missing file", nullptr, 1, "1"},
        {"set to 0", "0", 1, "1"},
        {"set to 1", "1", 0, "1"},
        {"set to 7", "7", 0, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path v5 = SimulatorFolder(5);
        // The folder is shared between cases, so the previous case's file is removed before this
        // case's starting value is written.
        fs::remove(v5 / kNarrowbodyOptions);
        if (c.before != nullptr) SetBroadcast(v5, c.before);
        Install(5, v5.string());
        // Boxes from earlier cases are still recorded, so only the growth from this run is
        // checked.
        const auto boxes_before = boxes_.records().size();

        const auto lines = RunChecks();
        EXPECT_EQ(Broadcast(v5), c.after);
        const auto boxes = boxes_.records();
        // A fatal assert here keeps boxes.back() from being read on a list that did not grow.
        ASSERT_EQ(boxes.size(), boxes_before + c.boxes);
        if (c.boxes == 0) {
            EXPECT_EQ(CountMessages(lines, "EnableDataBroadcast is already set.  Good to go."), 1);
            continue;
        }
        EXPECT_EQ(boxes.back().text, kUpdatedBox);
        EXPECT_EQ(boxes.back().caption, "PMDG 737 NGX");
        EXPECT_EQ(boxes.back().icon, MessageBoxIcon::kInformation);
        EXPECT_EQ(CountMessages(lines, "EnableDataBroadcast is not set, setting..."), 1);
        EXPECT_EQ(CountMessages(lines,
                                "PMDG Options INI is >" + (v5 / kNarrowbodyOptions).string() + "<"),
                  1);
    }
}

// Version 4 has no options file and version 5 has "0"; both end up "1", with one box each.
TEST_F(SimlinkOptionsFileTest, BothVersionsUnsetGiveTwoBoxesInVersionOrder) {
    const fs::path v4 = SimulatorFolder(4);
    const fs::path v5 = SimulatorFolder(5);
    Install(4, v4.string());
    Install(5, v5.string());
    SetBroadcast(v5, "0");
    RunChecks();
    EXPECT_EQ(Broadcast(v4), "1");
    EXPECT_EQ(Broadcast(v5), "1");
    EXPECT_EQ(boxes_.records().size(), 2u);
}

// An empty SetupPath for version 4 is logged at level 3, unlike the level-1 missing section, while
// version 5 is still written.
TEST_F(SimlinkOptionsFileTest, AnEmptySetupPathIsAnErrorOfThatVersionOnly) {
    Install(4, "");
    const fs::path v5 = SimulatorFolder(5);
    Install(5, v5.string());
    const auto lines = RunChecks();
    const std::string missing =
        "Unable to find where Prepar3D is installed.  HKLM\\SOFTWARE\\Lockheed "
        "Martin\\Prepar3D v4\\SetupPath is missing";
    ASSERT_EQ(CountMessages(lines, missing), 1);
    for (const auto& line : lines) {
        if (line.message == missing) {
            EXPECT_EQ(line.level, 3);
        }
    }
    EXPECT_EQ(Broadcast(v5), "1");
}

// The trailing slash is kept, so the logged path has a double slash, yet the same file is written.
TEST_F(SimlinkOptionsFileTest, ASetupPathEndingInASlashIsUsedAsItStands) {
    const fs::path v5 = SimulatorFolder(5);
    Install(5, v5.string() + "/");
    const auto lines = RunChecks();
    EXPECT_EQ(CountMessages(
                  lines, "PMDG Options INI is >" + v5.string() + "//" + kNarrowbodyOptions + "<"),
              1);
    EXPECT_EQ(Broadcast(v5), "1");
}

// Telling the user the file was updated when it was not would leave the
// annunciators dark after the restart with no hint why.
TEST_F(SimlinkOptionsFileTest, AnOptionsFileThatCannotBeWrittenIsReportedNotClaimedUpdated) {
    struct Case {
        const char* what;
        std::string setup_path;
        bool options_is_folder;
    };
    const Case cases[] = {
        {"SetupPath that does not exist", (dir_.path() / "no such folder").string(), false},
        {"options file that is a folder", SimulatorFolder(5).string(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path options = fs::path(c.setup_path) / kNarrowbodyOptions;
        // A folder at the options file's path makes the write fail even though its parent exists.
        if (c.options_is_folder) fs::create_directories(options);
        Install(5, c.setup_path);
        const auto boxes_before = boxes_.records().size();

        const auto lines = RunChecks();
        EXPECT_EQ(
            CountMessages(lines, "Unable to write EnableDataBroadcast to " + options.string()), 1);
        const auto boxes = boxes_.records();
        ASSERT_EQ(boxes.size(), boxes_before + 1);
        // The failure box must not claim success, must name the file and must be a warning.
        EXPECT_NE(boxes.back().text, kUpdatedBox);
        EXPECT_NE(boxes.back().text.find(options.string()), std::string::npos);
        EXPECT_EQ(boxes.back().icon, MessageBoxIcon::kWarning);
        EXPECT_FALSE(fs::exists(dir_.path() / "no such folder"));
    }
}

TEST_F(SimlinkOptionsFileTest, EachAircraftChecksItsOwnOptionsFile) {
    // Only the shared folder is made here; each aircraft's own folder is created inside the loop.
    const fs::path v4 = dir_.path() / "P3D";
    fs::create_directories(v4 / "PMDG");
    Install(4, v4.string());
    struct Case {
        std::unique_ptr<CPMDGPackageApp> app;
        const char* options;
    };
    Case cases[] = {
        {std::make_unique<CSimlinkFourjetApp>(), "PMDG 747 QOTS II/747QOTSII_Options.ini"},
        {std::make_unique<CSimlinkWidebodyApp>(), "PMDG 777X/777X_Options.ini"},
        {std::make_unique<CSimlinkNarrowbodyApp>(), "PMDG 737 NGX/737NGX_Options.ini"},
        {std::make_unique<CSimlinkNarrowbodyPlusApp>(), "PMDG 737 NGXu/737NGXu_Options.ini"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.options);
        fs::create_directories((v4 / "PMDG" / c.options).parent_path());
        // Every app checks version 4 against the same SetupPath, so only the subfolder and file
        // name differ between cases.
        c.app->CreateINIEntry(4);
        EXPECT_EQ(
            ReadProfileString((v4 / "PMDG" / c.options).string(), "sdk", "EnableDataBroadcast", ""),
            "1");
        // Each missing file gives a box, and its caption is that app's own module name.
        EXPECT_EQ(boxes_.records().back().caption, c.app->module_name());
    }
}

}  // namespace
