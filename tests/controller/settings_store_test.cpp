/*
 * Checks the settings file and log that the dialog keeps in a fixed folder under XDG_CONFIG_HOME,
 * and the extra module folders read from a list under VELT_CDU_SYSCONFDIR. SettingsStoreTest calls
 * SetupFilePaths on a fresh dialog first, so Settings and Log point at that folder. Tests then
 * either write INI text directly and read it back through the dialog's reader, or call
 * ApplyLoggingSetting and check the logging mutex and the log text. ModuleFoldersTest writes the
 * list file and checks both the folders returned and the order of the lines logged while reading
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_writer.h"
#include "core/main_dialog.h"
#include "core/module_folders.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using velt::test::ReadFile;
using velt::test::WriteFile;
using namespace velt::settings;

namespace {

// The folder where the dialog's INI and LOG files are expected; it relies on XDG_CONFIG_HOME being
// set in the environment.
std::string ControllerFolder() {
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quillmark Limited/VELT-CDU";
}

// Counts overlapping matches, because each search restarts one character after the last hit: "aa"
// in "aaa" counts 2. Used to prove a log line was written exactly once.
int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { dialog_.SetupFilePaths(); }
    void WriteSettings(const std::string& text) {
        WriteFile(ControllerFolder() + "/VELT-CDU.INI", text);
    }
    std::string LogText() { return ReadFile(ControllerFolder() + "/VELT-CDU.LOG"); }

    CVELTCDUDlg dialog_;
};

TEST_F(SettingsStoreTest, PathsLieInTheControllerFolderWhichIsCreated) {
    EXPECT_TRUE(fs::is_directory(ControllerFolder()));
    EXPECT_EQ(dialog_.Settings().path(), ControllerFolder() + "/VELT-CDU.INI");
    EXPECT_EQ(dialog_.Log().LogPath(), ControllerFolder() + "/VELT-CDU.LOG");
}

TEST_F(SettingsStoreTest, FreshUserReadsEveryDefault) {
    const auto& settings = dialog_.Settings();
    // With no INI file every passed default comes back, kNotAssigned reading as -1, and logging
    // stays off without creating a log file.
    EXPECT_EQ(settings.ReadText(kConfigurationSection, kModuleKeyRead, "", kMaxModulePath), "");
    EXPECT_EQ(settings.ReadInteger(kConfigurationSection, kDebugKey, 0), 0);
    EXPECT_EQ(settings.ReadInteger(kConfigurationSection, kDelayKey, 0), 0);
    EXPECT_EQ(settings.ReadInteger(kAssignmentsSection, "0000082E", kNotAssigned), -1);
    dialog_.ApplyLoggingSetting();
    EXPECT_FALSE(dialog_.LoggingMutexHeld());
    EXPECT_FALSE(fs::exists(dialog_.Log().LogPath()));
}

TEST_F(SettingsStoreTest, ValuesAsTheDialogWritesThem) {
    WriteSettings(
        "[Configuration]\nModule=/opt/m/SdkbridgeClassic.so\nDebug=0\nDelay=abc\n"
        "[Assignments]\n0000082E=-1\n00001234=0\n0000ABCD=2\n");
    const auto& settings = dialog_.Settings();
    EXPECT_EQ(settings.ReadText(kConfigurationSection, kModuleKeyRead, "", kMaxModulePath),
              "/opt/m/SdkbridgeClassic.so");
    // Delay=abc reads as 0, the same as the default passed. The key 0000abcd finds 0000ABCD, so
    // key lookups ignore case.
    EXPECT_EQ(settings.ReadInteger(kConfigurationSection, kDelayKey, 0), 0);
    EXPECT_EQ(settings.ReadInteger(kAssignmentsSection, "0000082E", kNotAssigned), -1);
    EXPECT_EQ(settings.ReadInteger(kAssignmentsSection, "00001234", kNotAssigned), 0);
    EXPECT_EQ(settings.ReadInteger(kAssignmentsSection, "0000abcd", kNotAssigned), 2);
}

TEST_F(SettingsStoreTest, ModulePathIsCutTo259Characters) {
    // The key is written as lower-case module, and its 400 characters come back as the first 259,
    // with kMaxModulePath as the limit.
    WriteSettings("[Configuration]\nmodule=" + std::string(400, 'm') + "\n");
    EXPECT_EQ(
        dialog_.Settings().ReadText(kConfigurationSection, kModuleKeyRead, "", kMaxModulePath),
        std::string(259, 'm'));
}

TEST_F(SettingsStoreTest, DebugOnHoldsTheMutexWritesHeaderAndVersionOnce) {
    WriteSettings("[Configuration]\nDebug=1\n");
    dialog_.ApplyLoggingSetting();
    EXPECT_TRUE(dialog_.LoggingMutexHeld());
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 1);

    dialog_.ApplyLoggingSetting();  // already on: no second mutex, header or version line
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "*     General Information     "), 1);
    EXPECT_EQ(CountOf(log, "[  CVELTCDUDlg::LogVersion] Version: 3.3.0.0\n"), 1);
}

TEST_F(SettingsStoreTest, DebugOffReleasesTheMutexSoModulesMadeAfterwardsStayQuiet) {
    WriteSettings("[Configuration]\nDebug=1\n");
    dialog_.ApplyLoggingSetting();
    ASSERT_EQ(LogWriter::LoggingMutexExists(), 1);

    WriteSettings("[Configuration]\nDebug=0\n");
    dialog_.ApplyLoggingSetting();
    EXPECT_FALSE(dialog_.LoggingMutexHeld());
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 0);
    // With logging off, the dialog's own WriteLog leaves the log text exactly as it was.
    const std::string before = LogText();
    dialog_.Log().WriteLog(0, "CVELTCDUDlg::Test", "after off\n");
    EXPECT_EQ(LogText(), before);

    // A package logger made after the mutex is gone writes nothing, so no VELT-CDU entry appears
    // inside the controller folder.
    CPackageLogger module_log;
    module_log.WriteLog(0, "CPackageWorker::Poll", "quiet\n");
    EXPECT_FALSE(fs::exists(ControllerFolder() + "/VELT-CDU"));
}

TEST_F(SettingsStoreTest, DebugValuesOtherThanOneMeanOff) {
    // Only a value of exactly 1 turns logging on; each of these leaves it off.
    for (const char* value : {"2", "-1", "yes", "", "x1"}) {
        WriteSettings(std::string("[Configuration]\nDebug=") + value + "\n");
        dialog_.ApplyLoggingSetting();
        EXPECT_FALSE(dialog_.LoggingMutexHeld()) << value;
    }
    // Section and key names ignore case, and spaces around = are dropped, so this turns logging
    // on.
    WriteSettings("[configuration]\nDEBUG = 1\n");
    dialog_.ApplyLoggingSetting();
    EXPECT_TRUE(dialog_.LoggingMutexHeld());
}

// The dialog's last line, written once however often the window's end ran,
// and while logging is still on.
TEST_F(SettingsStoreTest, ADestroyedDialogLogsItsCleanUpOnceAsItsLastLine) {
    WriteSettings("[Configuration]\nDebug=1\n");
    {
        // Kept in an inner scope so that its destructor, which runs after OnDestroy here, has
        // finished before the log is read.
        CVELTCDUDlg dialog;
        dialog.SetupFilePaths();
        dialog.ApplyLoggingSetting();
        ASSERT_TRUE(dialog.LoggingMutexHeld());
        dialog.OnDestroy();  // as the headless front end stops it
    }
    const std::string text = LogText();
    const std::string line =
        "[CVELTCDUDlg::~CVELTCDUDlg] Dialog destroyed, cleaning up resources\n";
    EXPECT_EQ(CountOf(text, line), 1);
    ASSERT_GE(text.size(), line.size());
    // The clean-up line must end the file: nothing is logged after it, and the mutex is gone by
    // then.
    EXPECT_EQ(text.substr(text.size() - line.size()), line);
    EXPECT_EQ(LogWriter::LoggingMutexExists(), 0);
}

class ModuleFoldersTest : public ::testing::Test {
protected:
    std::string ListPath() {
        return std::string(std::getenv("VELT_CDU_SYSCONFDIR")) + "/extra-modules";
    }
};

TEST_F(ModuleFoldersTest, ListsFoldersInOrderAndLogsWhatItRead) {
    ASSERT_EQ(ExtraModulesListPath(), ListPath());
    // The list holds a comment, a blank line, a path with an inner space plus surrounding spaces
    // and a CRLF ending, a commented path, and a repeat without a final newline. The result keeps
    // file order and the duplicate, trims the ends and keeps the inner space.
    WriteFile(ListPath(),
              "# installed modules\n/usr/lib/velt-cdu/modules\n\n   /opt/cdu modules  \r\n"
              "#/not/this\n/usr/lib/velt-cdu/modules");
    const std::string log_path =
        (fs::path(std::getenv("XDG_CONFIG_HOME")) / "folders.log").string();
    LogWriter log;
    log.SetLogPath(log_path);
    log.SetLogEnabled(1);

    const auto folders = GetFoldersFromRegistry(&log);
    const std::vector<std::string> expected = {"/usr/lib/velt-cdu/modules", "/opt/cdu modules",
                                               "/usr/lib/velt-cdu/modules"};
    EXPECT_EQ(folders, expected);
    const std::string text = ReadFile(log_path);
    const auto reading =
        text.find("[CConfigDlg::GetFoldersFromRegistry] Reading Extra Modules section\n");
    const auto opened =
        text.find("[CConfigDlg::GetFoldersFromRegistry] Normal key opened, reading...\n");
    const auto detected = text.find("] Detected 3 entries\n");
    const auto read = text.find("] Read: /opt/cdu modules\n");
    EXPECT_NE(reading, std::string::npos);
    EXPECT_NE(opened, std::string::npos);
    EXPECT_NE(detected, std::string::npos);
    EXPECT_NE(read, std::string::npos);
    // The log lines must come in this order: reading, opened, the count of 3, then each path read.
    EXPECT_LT(reading, opened);
    EXPECT_LT(opened, detected);
    EXPECT_LT(detected, read);
    EXPECT_EQ(CountOf(text, "] Read: /usr/lib/velt-cdu/modules\n"), 2);
}

TEST_F(ModuleFoldersTest, MissingListGivesNoFoldersAndIsNotReportedOpened) {
    std::error_code ignored;
    fs::remove(ListPath(), ignored);
    // A null log is accepted. With a log, the reading line is written but no opened line, since
    // there was no list to open.
    EXPECT_TRUE(GetFoldersFromRegistry(nullptr).empty());
    const std::string log_path =
        (fs::path(std::getenv("XDG_CONFIG_HOME")) / "no-list.log").string();
    LogWriter log;
    log.SetLogPath(log_path);
    log.SetLogEnabled(1);
    EXPECT_TRUE(GetFoldersFromRegistry(&log).empty());
    const std::string text = ReadFile(log_path);
    EXPECT_NE(text.find("] Reading Extra Modules section\n"), std::string::npos);
    EXPECT_EQ(text.find("Normal key opened"), std::string::npos);
}

TEST(ReadModuleKeyValues, SkipsCommentsAndBlanks) {
    // ReadModuleKeyValues appends to folders rather than replacing them. It skips blank, tab-only
    // and comment lines even with leading spaces, trims " /b " to /b, and answers 0.
    std::istringstream list("\n\t\n# c\n  #also\n/a\n /b \n");
    std::vector<std::string> folders = {"/first"};
    EXPECT_EQ(ReadModuleKeyValues(list, folders, nullptr), 0);
    EXPECT_EQ(folders, (std::vector<std::string>{"/first", "/a", "/b"}));
}

}  // namespace
