/*
 * Tests the folder lookups AppDataFolder, RuntimeFolder and SystemConfigFolder, and the helper
 * CreateFolderWithParents. Each test sets environment variables only for its own run through
 * ScopedEnv and checks the returned FolderResult path and error text. The parameterized suites
 * write paths with a "{root}" marker, which Expand replaces with the test's temporary folder. The
 * runtime folder tests also check the created folder's type and exact mode. They also check that a
 * folder refused for its mode, type or owner is left as found. The case that needs another uid
 * skips unless the test runs as root.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support/temp_dir.h"

namespace velt::platform {
namespace {

namespace fs = std::filesystem;

// Sets or unsets environment variables for one test and puts them back.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // Restores in the reverse order of the Set calls, so a name set twice ends with the value it
    // had before the first Set.
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::string& name, const std::optional<std::string>& value) {
        // The old value is copied into a std::string at once, because setenv or unsetenv may
        // invalidate the pointer that getenv returns.
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// "{root}" in a case stands for the test's temporary folder.
std::string Expand(const std::string& text, const fs::path& root) {
    std::string out = text;
    const std::string marker = "{root}";
    // Replaces every occurrence: "{root}/xdg/" with root /tmp/a gives "/tmp/a/xdg/".
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker)) {
        out.replace(at, marker.size(), root.string());
    }
    return out;
}

std::optional<std::string> Expand(const std::optional<std::string>& text, const fs::path& root) {
    // nullopt passes through, so a case that leaves a variable unset keeps it unset.
    return text ? std::optional<std::string>(Expand(*text, root)) : std::nullopt;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    // Keeps the permission, set-id and sticky bits and drops the file type. lstat reports a
    // symbolic link's own mode, and a path that lstat cannot read gives 0.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string PasswordHome() {
    char buffer[4096];
    passwd entry{};
    passwd* found = nullptr;
    // Home of the effective uid from the password database. No entry, or one too large for the
    // 4096-byte buffer, leaves found null and gives "".
    getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found);
    return found != nullptr ? found->pw_dir : "";
}

// Runtime folder expected when XDG_RUNTIME_DIR is unset, empty or relative: a name under /tmp made
// unique by the uid.
const std::string kTmpRuntime = "/tmp/velt-cdu-" + std::to_string(geteuid());

// --- Application data folder ----------------------------------------------------

struct AppDataCase {
    const char* label;
    std::optional<std::string> xdg_config_home;
    std::optional<std::string> home;
    std::string expected;
};

// gtest prints a case by its label instead of dumping its fields.
void PrintTo(const AppDataCase& c, std::ostream* out) {
    *out << c.label;
}

class AppDataFolderTest : public ::testing::TestWithParam<AppDataCase> {};

TEST_P(AppDataFolderTest, FollowsXdgThenHomeAndCreatesTheFolder) {
    test::TempDir root("velt-appdata");
    ScopedEnv env;
    // A nullopt in the case unsets the variable, so an unset variable and an empty one are tested
    // separately.
    env.Set("XDG_CONFIG_HOME", Expand(GetParam().xdg_config_home, root.path()));
    env.Set("HOME", Expand(GetParam().home, root.path()));
    const FolderResult result = AppDataFolder();
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.path, Expand(GetParam().expected, root.path()));
    EXPECT_TRUE(fs::is_directory(result.path));
}

// A relative or empty XDG_CONFIG_HOME is ignored in favour of $HOME/.config, and a trailing slash
// is dropped from either variable; each test is named after its label.
INSTANTIATE_TEST_SUITE_P(
    Rules, AppDataFolderTest,
    ::testing::Values(
        AppDataCase{"XdgNested", "{root}/xdg/deep", "{root}/home", "{root}/xdg/deep"},
        AppDataCase{"XdgTrailingSlash", "{root}/xdg/", "{root}/home", "{root}/xdg"},
        AppDataCase{"XdgRelativeIgnored", "relative/cfg", "{root}/home", "{root}/home/.config"},
        AppDataCase{"XdgEmpty", "", "{root}/home", "{root}/home/.config"},
        AppDataCase{"XdgUnset", std::nullopt, "{root}/home", "{root}/home/.config"},
        AppDataCase{"HomeTrailingSlash", std::nullopt, "{root}/home/", "{root}/home/.config"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(AppDataFolderFallbackTest, WithoutXdgAndHomeUsesThePasswordDatabase) {
    const std::string home = PasswordHome();
    if (home.empty()) {
        GTEST_SKIP() << "no password entry for this uid";
    }
    ScopedEnv env;
    env.Set("XDG_CONFIG_HOME", std::nullopt);
    env.Set("HOME", std::nullopt);
    const FolderResult result = AppDataFolder();
    EXPECT_TRUE(result.ok()) << result.error;
    // A home of "/" must give "/.config", not "//.config".
    EXPECT_EQ(result.path, (home == "/" ? "" : home) + "/.config");
}

TEST(AppDataFolderFallbackTest, UncreatableFolderIsAnError) {
    test::TempDir root("velt-appdata");
    test::WriteFile(root.path() / "file", "x");
    ScopedEnv env;
    // A regular file as a parent makes creation fail with ENOTDIR, whose message text is "Not a
    // directory".
    env.Set("XDG_CONFIG_HOME", (root.path() / "file" / "sub").string());
    const FolderResult result = AppDataFolder();
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find((root.path() / "file" / "sub").string()), std::string::npos)
        << result.error;
    EXPECT_NE(result.error.find("Not a directory"), std::string::npos) << result.error;
}

// --- Runtime folder ---------------------------------------------------------------

struct RuntimeCase {
    const char* label;
    std::optional<std::string> xdg_runtime_dir;
    std::string expected;
};

void PrintTo(const RuntimeCase& c, std::ostream* out) {
    *out << c.label;
}

class RuntimeFolderTest : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimeFolderTest, ChoosesAndCreatesAPrivateFolder) {
    test::TempDir root("velt-runtime");
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", Expand(GetParam().xdg_runtime_dir, root.path()));
    const FolderResult result = RuntimeFolder();
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.path, Expand(GetParam().expected, root.path()));
    // symlink_status, so a symbolic link to a folder does not pass as a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(result.path)));
    EXPECT_EQ(ModeOf(result.path), 0700u);
}

// In these cases the folder is velt-cdu under an absolute XDG_RUNTIME_DIR, with missing parents
// made as XdgMissing shows, and kTmpRuntime otherwise.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuntimeFolderTest,
    ::testing::Values(RuntimeCase{"Xdg", "{root}", "{root}/velt-cdu"},
                      RuntimeCase{"XdgTrailingSlash", "{root}/", "{root}/velt-cdu"},
                      RuntimeCase{"XdgMissing", "{root}/run/user", "{root}/run/user/velt-cdu"},
                      RuntimeCase{"XdgEmpty", "", kTmpRuntime},
                      RuntimeCase{"XdgUnset", std::nullopt, kTmpRuntime},
                      RuntimeCase{"XdgRelativeIgnored", "run", kTmpRuntime}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(RuntimeFolderCreationTest, NewFolderIsUsableWhateverTheUmask) {
    test::TempDir root("velt-runtime");
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", root.path().string());
    // A umask of 0777 would strip every bit from the mode given to mkdir, so a 0700 result shows
    // the mode was set whatever the umask.
    const mode_t old_umask = umask(0777);
    const FolderResult result = RuntimeFolder();
    // The umask is restored before the ASSERT, which returns early on failure and would otherwise
    // leave 0777 in force.
    umask(old_umask);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(ModeOf(result.path), 0700u);
}

struct RefusalCase {
    const char* label;
    // Puts something at `folder` that must be refused.
    std::function<void(const fs::path& folder, const fs::path& root)> make;
    // Parts that the error text must each contain, besides the folder's path.
    std::vector<std::string> error_says;
    // Set for the case that hands the folder to another uid, which only root can do.
    bool needs_root;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.label;
}

class RuntimeFolderRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RuntimeFolderRefusalTest, RefusesAndLeavesItAlone) {
    if (GetParam().needs_root && geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another uid";
    }
    test::TempDir root("velt-runtime");
    const fs::path folder = root.path() / "velt-cdu";
    GetParam().make(folder, root.path());
    struct stat before {};
    // Mode and owner are recorded first, so the test can show afterwards that the refusal changed
    // neither.
    ASSERT_EQ(lstat(folder.c_str(), &before), 0);
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", root.path().string());

    const FolderResult result = RuntimeFolder();
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.error.find(folder.string()), std::string::npos) << result.error;
    for (const std::string& part : GetParam().error_says) {
        EXPECT_NE(result.error.find(part), std::string::npos)
            << "\"" << result.error << "\" does not say \"" << part << "\"";
    }
    struct stat after {};
    ASSERT_EQ(lstat(folder.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "a refused folder must not be changed";
    EXPECT_EQ(after.st_uid, before.st_uid);
}

void MakeFolder(const fs::path& folder, mode_t mode) {
    // The folder is made with 0700 and then chmod'ed, so the umask cannot alter the wanted mode; a
    // failed ASSERT here returns only from this helper.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), mode), 0);
}

// Group access alone is enough to refuse, so OpenToGroup expects only the mode text. OtherOwner
// expects both the folder's uid and ours in the message.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RuntimeFolderRefusalTest,
    ::testing::Values(
        RefusalCase{"OpenToOthers",
                    [](const fs::path& folder, const fs::path&) { MakeFolder(folder, 0755); },
                    {"mode 0755", "group or others"},
                    false},
        RefusalCase{"OpenToGroup",
                    [](const fs::path& folder, const fs::path&) { MakeFolder(folder, 0770); },
                    {"mode 0770"},
                    false},
        RefusalCase{"SymbolicLink",
                    [](const fs::path& folder, const fs::path& root) {
                        // The link points at a valid 0700 folder, so the link itself is the only
                        // thing wrong.
                        MakeFolder(root / "elsewhere", 0700);
                        fs::create_directory_symlink(root / "elsewhere", folder);
                    },
                    {"symbolic link"},
                    false},
        RefusalCase{"RegularFile",
                    [](const fs::path& folder, const fs::path&) {
                        test::WriteFile(folder, "not a folder");
                    },
                    {"not a folder"},
                    false},
        RefusalCase{"OtherOwner",
                    [](const fs::path& folder, const fs::path&) {
                        MakeFolder(folder, 0700);
                        // chown to another uid succeeds only as root, which the skip in the test
                        // ensures.
                        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
                    },
                    {"owned by uid 65534", "not by us (uid " + std::to_string(geteuid()) + ")"},
                    true}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Machine-wide configuration folder -------------------------------------------

TEST(SystemConfigFolderTest, FollowsTheVariableAndCreatesTheFolder) {
    test::TempDir root("velt-sysconf");
    ScopedEnv env;
    // The trailing slash is dropped from the returned path.
    env.Set("VELT_CDU_SYSCONFDIR", (root.path() / "etc" / "velt-cdu").string() + "/");
    const FolderResult result = SystemConfigFolder();
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.path, (root.path() / "etc" / "velt-cdu").string());
    EXPECT_TRUE(fs::is_directory(result.path));
}

TEST(SystemConfigFolderTest, AFolderThatCannotBeMadeIsNoError) {
    test::TempDir root("velt-sysconf");
    test::WriteFile(root.path() / "file", "x");
    ScopedEnv env;
    // The parent is a regular file, so the folder cannot be made; the result is still ok and still
    // carries the path.
    env.Set("VELT_CDU_SYSCONFDIR", (root.path() / "file" / "velt-cdu").string());
    const FolderResult result = SystemConfigFolder();
    EXPECT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.path, (root.path() / "file" / "velt-cdu").string());
}

// Without the variable a program in a build tree (bin/ beside etc/velt-cdu/)
// uses the tree's folder; elsewhere the built-in default.
TEST(SystemConfigFolderTest, WithoutTheVariableUsesTheBuildTreeOrTheBuiltInDefault) {
    const fs::path program = fs::read_symlink("/proc/self/exe");
    // Two levels up from the running program, plus etc/velt-cdu: the build-tree folder used when
    // it exists.
    const fs::path build_tree = program.parent_path().parent_path() / "etc" / "velt-cdu";
    const bool in_build_tree = fs::is_directory(build_tree);
    // Recorded so that the test removes /etc/velt-cdu only if it was absent before.
    const bool existed = fs::exists("/etc/velt-cdu");
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv env;
        env.Set("VELT_CDU_SYSCONFDIR", value);
        const FolderResult result = SystemConfigFolder();
        EXPECT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.path, in_build_tree ? build_tree.string() : "/etc/velt-cdu");
    }
    if (!existed) {
        std::error_code ignored;
        fs::remove("/etc/velt-cdu", ignored);  // made by this test (as root)
    }
}

// --- CreateFolderWithParents -----------------------------------------------------

TEST(CreateFolderWithParentsTest, MakesEveryMissingParent) {
    test::TempDir root("velt-mkdir");
    const std::string deep = (root.path() / "a" / "b" / "c").string();
    EXPECT_TRUE(CreateFolderWithParents(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(CreateFolderWithParents(deep)) << "an existing folder is fine";
    // A doubled slash is accepted, and both x and y are made.
    EXPECT_TRUE(CreateFolderWithParents((root.path() / "x//y").string()));
    EXPECT_TRUE(fs::is_directory(root.path() / "x" / "y"));
}

TEST(CreateFolderWithParentsTest, FailsWhereAFileIsInTheWay) {
    test::TempDir root("velt-mkdir");
    test::WriteFile(root.path() / "file", "x");
    // A regular file at the path itself is not a folder, so the call returns false; a file as a
    // parent fails as well.
    EXPECT_FALSE(CreateFolderWithParents((root.path() / "file").string()));
    EXPECT_FALSE(CreateFolderWithParents((root.path() / "file" / "sub").string()));
    // An empty path returns false.
    EXPECT_FALSE(CreateFolderWithParents(""));
}

}  // namespace
}  // namespace velt::platform
