#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int exit_code = -1;
    std::string output;  // standard output and error together
};

RunResult RunProgram(const std::string& environment, const std::string& arguments) {
    const std::string command = environment + " '" + velt::test::BuiltProgram("velt-cdu").string() +
                                "' " + arguments + " 2>&1";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        result.output.append(buffer, got);
    }
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

TEST(VeltCduProgram, CommandLine) {
    struct Case {
        const char* arguments;
        int exit_code;
        const char* output_has;
    };
    const Case cases[] = {
        {"--version", 0, "velt-cdu 3.3.0.0\n"},
        {"--help", 0, "Usage: velt-cdu"},
        {"--bogus", 2, "unknown option '--bogus'"},
    };
    for (const auto& c : cases) {
        const auto result = RunProgram("", c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments;
        EXPECT_NE(result.output.find(c.output_has), std::string::npos) << result.output;
    }
}

TEST(VeltCduProgram, ShowSettingsPrintsTheSettingsAndModuleFolders) {
    const fs::path list = fs::path(std::getenv("VELT_CDU_SYSCONFDIR")) / "extra-modules";
    velt::test::WriteFile(list, "/opt/velt/modules\n");
    const auto result = RunProgram("", "--show-settings");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("VELT-CDU 3.3.0.0"), std::string::npos);
    EXPECT_NE(result.output.find("Quillmark Limited/VELT-CDU/VELT-CDU.INI"), std::string::npos);
    EXPECT_NE(result.output.find("Module:          (not configured)"), std::string::npos);
    EXPECT_NE(result.output.find("  /opt/velt/modules\n"), std::string::npos);
}

TEST(VeltCduProgram, RefusesAnOpenRuntimeFolderWithAClearMessage) {
    velt::test::TempDir runtime("velt-open-runtime");
    const fs::path folder = runtime.path() / "velt-cdu";
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const auto result = RunProgram("XDG_RUNTIME_DIR='" + runtime.path().string() + "'", "--headless");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find(folder.string()), std::string::npos) << result.output;
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u) << "the folder must be left as it was";
}

}  // namespace
