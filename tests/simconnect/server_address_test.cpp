// Where the client looks for the simulator: SIMCONNECT_ADDRESS, then
// SimConnect.cfg in the settings folder, then in the working folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "server_address.h"
#include "test_support/temp_dir.h"

namespace sc = velt::simconnect;

namespace {

// Creates missing parent folders; the stream truncates, so each write replaces the file whole.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct HostPortCase {
    const char* text;
    // nullopt means the text must be rejected; otherwise host and port are compared as strings.
    std::optional<std::pair<std::string, std::string>> expected;
};

TEST(ServerAddress, HostAndPortForms) {
    using HP = std::pair<std::string, std::string>;
    // Expected rules: the split is at the last colon, brackets around an IPv6 host are dropped,
    // and the port must be all digits from 1 to 65535.
    const HostPortCase cases[] = {
        {"192.168.1.20:500", HP{"192.168.1.20", "500"}},
        {"sim-pc:65535", HP{"sim-pc", "65535"}},
        {"[fe80::1]:500", HP{"fe80::1", "500"}},
        {"::1:500", HP{"::1", "500"}},
        {"sim-pc", std::nullopt},
        {"sim-pc:", std::nullopt},
        {":500", std::nullopt},
        {"sim-pc:0", std::nullopt},
        {"sim-pc:65536", std::nullopt},
        {"sim-pc:5x", std::nullopt},
        {"[::1]500", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto address = sc::ParseHostPort(c.text);
        // ASSERT stops this case before expected is dereferenced when only one side has a value.
        ASSERT_EQ(address.has_value(), c.expected.has_value());
        if (address) {
            EXPECT_EQ(address->host, c.expected->first);
            EXPECT_EQ(address->port, c.expected->second);
        }
    }
}

struct ConfigCase {
    const char* name;
    const char* text;
    uint32_t index;
    const char* host;  // nullptr: no address
    // Expected address family, AF_INET or AF_INET6; 0 where no address is expected.
    int family;
    const char* problem;  // part of the problem text when there is none
};

TEST(ServerAddress, ConfigFileSectionsAndKeys) {
    // The numbered section for the index wins over the plain one, even for index 0, and an index
    // with no section of its own fails.
    const ConfigCase cases[] = {
        {"the SDK's plain section", "[SimConnect]\nProtocol=IPv4\nAddress=192.168.1.20\nPort=500\n",
         0, "192.168.1.20", AF_INET, ""},
        {"IPv6", "[SimConnect]\nProtocol=IPv6\nAddress=fe80::20\nPort=500\n", 0, "fe80::20",
         AF_INET6, ""},
        {"no Protocol key means IPv4", "[SimConnect]\nAddress=sim-pc\nPort=500\n", 0, "sim-pc",
         AF_INET, ""},
        {"a numbered section for its index",
         "[SimConnect]\nAddress=a\nPort=1\n[SimConnect.1]\nAddress=b\nPort=2\n", 1, "b", AF_INET,
         ""},
        {"section 0 before the plain one",
         "[SimConnect]\nAddress=a\nPort=1\n[SimConnect.0]\nAddress=zero\nPort=2\n", 0, "zero",
         AF_INET, ""},
        {"index 1 without its section", "[SimConnect]\nAddress=a\nPort=1\n", 1, nullptr, 0,
         "[SimConnect.1]"},
        {"pipes do not cross the network", "[SimConnect]\nProtocol=Pipe\nAddress=.\nPort=1\n", 0,
         nullptr, 0, "Protocol=Pipe"},
        {"no port", "[SimConnect]\nAddress=sim-pc\n", 0, nullptr, 0, "Port"},
    };
    velt::test::TempDir dir("simconnect-cfg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes the same file in one folder, so earlier text never lingers.
        const auto path = (dir.path() / "SimConnect.cfg").string();
        WriteFile(path, c.text);
        std::string problem;
        const auto address = sc::ReadConfigFile(path, c.index, problem);
        // The problem text is printed when the outcome differs, to show why.
        ASSERT_EQ(address.has_value(), c.host != nullptr) << problem;
        if (address) {
            EXPECT_EQ(address->host, c.host);
            EXPECT_EQ(address->family, c.family);
            // The source must name the file the address came from.
            EXPECT_NE(address->source.find(path), std::string::npos);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

// Runs in a working folder of its own and leaves the environment as found.
class AddressSearch : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(work_.path());
        unsetenv("SIMCONNECT_ADDRESS");
        // The settings file lives under XDG_CONFIG_HOME, which the test environment must set, and
        // it sits outside work_.
        settings_cfg_ = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) /
                        "Quillmark Limited" / "VELT-CDU" / "SimConnect.cfg";
    }
    void TearDown() override {
        // The old folder is restored before work_ is destroyed, and the settings file is removed
        // because it would otherwise outlive the test.
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove(settings_cfg_);
        unsetenv("SIMCONNECT_ADDRESS");
    }

    // gtest builds a new fixture for each test, so each test gets a fresh working folder.
    velt::test::TempDir work_{"simconnect-work"};
    std::filesystem::path old_cwd_;
    std::filesystem::path settings_cfg_;
};

TEST_F(AddressSearch, EnvironmentThenSettingsFolderThenWorkingFolder) {
    std::string problem;
    // With no source at all, the problem names the variable and the settings folder.
    EXPECT_FALSE(sc::FindServerAddress(0, problem).has_value());
    EXPECT_NE(problem.find("SIMCONNECT_ADDRESS"), std::string::npos) << problem;
    EXPECT_NE(problem.find("Quillmark Limited/VELT-CDU"), std::string::npos) << problem;

    WriteFile(work_.path() / "SimConnect.cfg", "[SimConnect]\nAddress=working\nPort=1\n");
    // Each step adds a source of higher rank, so the winner moves from the working folder to the
    // settings folder to the environment.
    EXPECT_EQ(sc::FindServerAddress(0, problem)->host, "working");

    WriteFile(settings_cfg_, "[SimConnect]\nAddress=settings\nPort=1\n");
    EXPECT_EQ(sc::FindServerAddress(0, problem)->host, "settings");

    setenv("SIMCONNECT_ADDRESS", "environment:2", 1);
    const auto address = sc::FindServerAddress(0, problem);
    EXPECT_EQ(address->host, "environment");
    // An address from the environment reports the variable's name as its source.
    EXPECT_EQ(address->source, "SIMCONNECT_ADDRESS");
}

TEST_F(AddressSearch, ABrokenSettingNeverFallsBackSilently) {
    WriteFile(work_.path() / "SimConnect.cfg", "[SimConnect]\nAddress=working\nPort=1\n");
    setenv("SIMCONNECT_ADDRESS", "no-port-here", 1);
    std::string problem;
    // A malformed variable fails outright instead of falling through to the working-folder file,
    // and the problem quotes the bad value.
    EXPECT_FALSE(sc::FindServerAddress(0, problem).has_value());
    EXPECT_NE(problem.find("no-port-here"), std::string::npos) << problem;

    // A file without an address is named, and the next place still counts.
    unsetenv("SIMCONNECT_ADDRESS");
    WriteFile(settings_cfg_, "[SimConnect]\nProtocol=IPv4\n");
    const auto address = sc::FindServerAddress(0, problem);
    ASSERT_TRUE(address.has_value());
    // The working-folder file written at the start of the test is what remains to be found.
    EXPECT_EQ(address->host, "working");
}

}  // namespace
