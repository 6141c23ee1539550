/*
 * Runs the built velt-cdu program as a child process and checks its exit code and combined output
 * for option parsing, a missing or unreachable display, --show-settings, and a runtime folder open
 * to everyone. RunProgram wraps the shared child-process helper, layering each test's "NAME=value"
 * entries over the inherited environment. The settings tests write the extra-modules list into the
 * folder named by VELT_CDU_SYSCONFDIR. Snapshot records every entry's size and modification time
 * so a test can prove a run left a folder tree unchanged.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

// velt-cdu with `environment` ("NAME=value") on top of ours.
RunResult RunProgram(const std::vector<std::string>& environment,
                     const std::vector<std::string>& arguments) {
    // errors_to_output puts the program's stderr into `out`, so error messages and usage text can
    // be searched in one string.
    const auto result = velt::test::RunProgram(
        velt::test::BuiltProgram("velt-cdu"), arguments,
        velt::test::ChildOptions{.environment = environment, .errors_to_output = true});
    return {result.exit_code, result.out};
}

TEST(VeltCduProgram, CommandLine) {
    struct Case {
        const char* arguments;
        int exit_code;
        const char* output_has;
    };
    // Output is matched by substring, so "--help" appears more than once to check several
    // fragments of the usage text; exit code 2 marks a bad option or a missing option value.
    const Case cases[] = {
        {"--version", 0, "velt-cdu 3.3.0.0\n"},
        {"--help", 0, "Usage: velt-cdu"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"--help", 0, "--set-module NAME|PATH"},
        {"--help", 0, "--assign SERIAL=USAGE"},
        {"--set-module", 2, "--set-module needs a value"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram({}, {c.arguments});
        EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments;
        EXPECT_NE(result.output.find(c.output_has), std::string::npos) << result.output;
    }
}

// Without --headless the program opens windows; with nothing to open them
// on it says so in one line, points to --headless and fails, before it
// takes the single-instance lock or touches a board.
TEST(VeltCduProgram, NoDisplayIsOneLineAndExitCodeOne) {
    struct Case {
        std::vector<std::string> environment;
        const char* line;
    };
    // The first case empties all three variables, which the program reports as DISPLAY not set;
    // the second names a display that is not expected to exist, so the failure comes when the
    // program tries to open it.
    const Case cases[] = {
        {{"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
         "velt-cdu: no display (DISPLAY is not set); 'velt-cdu --headless' runs without "
         "windows\n"},
        {{"WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "DISPLAY=:65000"},
         "velt-cdu: cannot open display :65000; 'velt-cdu --headless' runs without windows\n"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram(c.environment, {});
        EXPECT_EQ(result.exit_code, 1) << c.line;
        // Exact equality rather than find, so any extra output line fails the test.
        EXPECT_EQ(result.output, c.line);
    }
}

TEST(VeltCduProgram, ShowSettingsPrintsTheSettingsAndModuleFolders) {
    // Each line of this file is one extra module folder, listed by --show-settings with a
    // two-space indent.
    const fs::path list = fs::path(std::getenv("VELT_CDU_SYSCONFDIR")) / "extra-modules";
    velt::test::WriteFile(list, "/opt/velt/modules\n");
    const auto result = RunProgram({}, {"--show-settings"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("VELT-CDU 3.3.0.0"), std::string::npos);
    EXPECT_NE(result.output.find("Quillmark Limited/VELT-CDU/VELT-CDU.INI"), std::string::npos);
    EXPECT_NE(result.output.find("Module:          (not configured)"), std::string::npos);
    EXPECT_NE(result.output.find("  /opt/velt/modules\n"), std::string::npos);
}

// Folder names come from a file anyone with root may have filled with junk:
// control bytes would drive the terminal, broken UTF-8 shows as garbage.
TEST(VeltCduProgram, ShowSettingsEscapesBytesThatAreNotPrintableText) {
    const fs::path list = fs::path(std::getenv("VELT_CDU_SYSCONFDIR")) / "extra-modules";
    struct Case {
        std::string folder;
        std::string shown;
    };
    // Bytes below 0x20, DEL, C1 controls, invalid, truncated or overlong UTF-8 are shown as
    // uppercase \xHH per byte, and a backslash is doubled so a literal "\x41" can't pass for an
    // escape. The second case appends "b" separately because a hex escape is greedy and "\x7fb"
    // would be read as one escape.
    const Case cases[] = {
        {"/opt/\x1b[31mred", "/opt/\\x1B[31mred"},                      // escape sequence
        {std::string("/opt/a\x01\x7f", 8) + "b", "/opt/a\\x01\\x7Fb"},  // C0, DEL
        {"/opt/\xff\xfe\xc3", "/opt/\\xFF\\xFE\\xC3"},                  // no UTF-8, cut short
        {"/opt/\xc2\x9b", "/opt/\\xC2\\x9B"},                           // C1 control
        {"/opt/\xc0\xaf", "/opt/\\xC0\\xAF"},                           // overlong '/'
        {"/opt/back\\slash", "/opt/back\\\\slash"},                     // so nothing is ambiguous
        {"/opt/caf\xc3\xa9/\xe2\x82\xac", "/opt/caf\xc3\xa9/\xe2\x82\xac"},  // UTF-8 kept
    };
    // All folders go into one file, one per line, so a single run checks every case.
    std::string text;
    for (const auto& c : cases) {
        text += c.folder + "\n";
    }
    velt::test::WriteFile(list, text);
    const auto result = RunProgram({}, {"--show-settings"});
    // The list is removed right after the run so later tests in the same process don't list these
    // folders.
    fs::remove(list);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const auto& c : cases) {
        // Wrapping with "\n  " and "\n" forces a whole-line match, so a partly escaped folder
        // can't pass.
        EXPECT_NE(result.output.find("\n  " + c.shown + "\n"), std::string::npos) << c.shown << "\n"
                                                                                  << result.output;
    }
    // The cast prints the byte as a number, which is negative for '\xff' where char is signed.
    for (const char raw : {'\x1b', '\x01', '\x7f', '\xff'}) {
        EXPECT_EQ(result.output.find(raw), std::string::npos) << static_cast<int>(raw);
    }
}

// Every file and folder below `root` with its size and modification time.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lstat records a symlink itself rather than its target; nanosecond mtime catches a
        // rewrite within the same second.
        struct stat info {};
        lstat(entry.path().c_str(), &info);
        entries[entry.path().string()] = std::to_string(info.st_size) + "@" +
                                         std::to_string(info.st_mtim.tv_sec) + "." +
                                         std::to_string(info.st_mtim.tv_nsec);
    }
    return entries;
}

// With Debug=1 it used to switch logging on, which appended a header to the
// log, took the logging lock, and made the runtime folder.
TEST(VeltCduProgram, ShowSettingsChangesNothing) {
    velt::test::TempDir home("velt-show-settings");
    const fs::path config = home.path() / "config";
    const fs::path runtime = home.path() / "run";
    const fs::path settings_folder = config / "Quillmark Limited" / "VELT-CDU";
    fs::create_directories(settings_folder);
    fs::create_directories(runtime);
    // Owner-only access, so the program has no reason to refuse this folder, unlike the 0777 case
    // below.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // Debug=1 turns the log on, which --show-settings must report without opening the log; Delay=4
    // should print as "4 s".
    velt::test::WriteFile(settings_folder / "VELT-CDU.INI", "[Configuration]\nDebug=1\nDelay=4\n");
    // Taken after setup, so any file or folder the run creates, deletes or rewrites changes the
    // map.
    const auto before = Snapshot(home.path());

    const auto result =
        RunProgram({"XDG_CONFIG_HOME=" + config.string(), "XDG_RUNTIME_DIR=" + runtime.string()},
                   {"--show-settings"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(
        result.output.find("Debug log:       on (" + settings_folder.string() + "/VELT-CDU.LOG)"),
        std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("Start-up delay:  4 s"), std::string::npos);
    EXPECT_NE(result.output.find("Runtime folder:  " + (runtime / "velt-cdu").string()),
              std::string::npos);
    EXPECT_EQ(Snapshot(home.path()), before);
}

TEST(VeltCduProgram, RefusesAnOpenRuntimeFolderWithAClearMessage) {
    velt::test::TempDir runtime("velt-open-runtime");
    const fs::path folder = runtime.path() / "velt-cdu";
    fs::create_directories(folder);
    // A world-writable runtime folder must be refused with its path in the message, and the
    // program must not change its mode.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const auto result = RunProgram({"XDG_RUNTIME_DIR=" + runtime.path().string()}, {"--headless"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find(folder.string()), std::string::npos) << result.output;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u) << "the folder must be left as it was";
}

}  // namespace
