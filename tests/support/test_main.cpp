// Every test process gets fresh runtime, configuration and system
// configuration folders, so tests never share named objects or settings
// with each other or with a controller the developer has running.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support/temp_dir.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    velt::test::TempDir root("velt-test");
    const auto runtime = root.path() / "runtime";
    const auto config = root.path() / "config";
    const auto sysconf = root.path() / "etc";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(sysconf);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("VELT_CDU_SYSCONFDIR", sysconf.c_str(), 1);
    setenv("HOME", root.path().c_str(), 1);
    return RUN_ALL_TESTS();
}
