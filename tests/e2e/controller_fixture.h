/*
 * Gives each end-to-end test a private temporary folder, environment variables that tell the
 * recording module where to log its calls and where to read requests, and a settings file that
 * selects that module and assigns numbers 1 and 2 to the two boards. A test calls StartBoards
 * before StartController, which by default waits for the controller to report two boards. Board
 * and State then drive and inspect velt-vboard, Calls, Count and WaitForCall read the module's log
 * through calls_, and Request passes requests through the module by tapping key 100 on the 3302.
 */
#pragma once

// Runs the controller as users run it: velt-vboard with a "3302" and a
// "331A" board and velt-cdu --headless, in the test's private folders.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include "platform/profile_file.h"
#include "test_support/call_log.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"

namespace velt::e2e {

namespace fs = std::filesystem;
using velt::test::BuiltProgram;
using velt::test::ReadFile;

// Each serial is its board's id in eight hex digits: 0x82E is "0000082E" and 0x1234 is "00001234".
inline constexpr const char* k3302 = "0000082E";
inline constexpr const char* k331A = "00001234";
inline constexpr int kId3302 = 0x82E;
inline constexpr int kId331A = 0x1234;

using BoardState = velt::test::VboardState;
using velt::test::ChildOptions;
using velt::test::ChildProcess;
using velt::test::VboardRunner;

// True when any LED of the matrix is lit.
inline bool AnyMatrixLedLit(const BoardState& state) {
    for (const auto& row : state.matrix_rows) {
        for (const int byte : row) {
            if (byte != 0) {
                return true;
            }
        }
    }
    return false;
}

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        requests_path_ = (dir_.path() / "requests.txt").string();
        // The controller started later inherits these variables. calls_path_ is already set here,
        // because members are initialised before SetUp runs.
        setenv("VELT_TEST_MODULE_LOG", calls_path_.c_str(), 1);
        setenv("VELT_TEST_MODULE_REQUESTS", requests_path_.c_str(), 1);
        setenv("VELT_TEST_MODULE_NAMES", "E2E Module,Left,Right", 1);
        // XDG_CONFIG_HOME must be set in the environment before the test starts.
        const fs::path settings_folder =
            fs::path(std::getenv("XDG_CONFIG_HOME")) / "Quillmark Limited" / "VELT-CDU";
        fs::create_directories(settings_folder);
        settings_ = (settings_folder / "VELT-CDU.INI").string();
        Set("Configuration", "Module", std::string(VELT_TEST_MODULE_DIR) + "/RecordingModule.so");
        Set("Assignments", k3302, "1");
        Set("Assignments", k331A, "2");
    }

    void Set(const char* section, const char* key, const std::string& value) {
        // On failure ASSERT_TRUE returns only from this helper, so the test goes on unless its
        // caller checks for a fatal failure.
        ASSERT_TRUE(velt::platform::WriteProfileString(settings_, section, key, value));
    }

    void StartBoards() {
        vboard_ = std::make_unique<VboardRunner>(
            fs::path(),
            std::vector<std::string>{std::string("3302:") + k3302, std::string("331A:") + k331A});
        // The banner must report both boards, given to velt-vboard as type:serial pairs.
        ASSERT_NE(vboard_->Banner().find("2 boards in"), std::string::npos) << vboard_->Banner();
    }

    // Starts the controller and waits until it runs with `boards` boards.
    void StartController(int boards = 2) {
        controller_ = std::make_unique<ChildProcess>(BuiltProgram("velt-cdu").string(),
                                                     std::vector<std::string>{"--headless"});
        ASSERT_TRUE(controller_->WaitForLine("running with " + std::to_string(boards) + " board"))
            << controller_->Output();
    }

    std::string Board(const std::string& command) { return vboard_->Command(command); }

    BoardState State(const std::string& serial) {
        const auto state = vboard_->State(serial);
        EXPECT_TRUE(state.has_value()) << "no state of " << serial;
        // A missing state fails the test but still returns an empty BoardState, so callers check
        // ports.size() before indexing.
        return state.value_or(BoardState{});
    }

    // Both boards dark: every port pin high (off), no LED matrix, no I2C, and
    // the backlight chip's channel 0 at 0.
    void ExpectEveryOutputOff() {
        const BoardState legacy = State(k3302);
        EXPECT_EQ(legacy.ports, (std::vector<int>{255, 255, 255, 255}));
        const BoardState matrix = State(k331A);
        EXPECT_EQ(matrix.ports, (std::vector<int>{255, 255, 255, 255}));
        EXPECT_FALSE(matrix.matrix_on);
        EXPECT_FALSE(matrix.i2c_on);
        ASSERT_FALSE(matrix.chip_channels.empty());
        EXPECT_EQ(matrix.chip_channels[0], 0);
    }

    std::vector<std::string> Calls(bool with_threads = false) {
        return with_threads ? calls_.Lines() : calls_.Calls();
    }

    int Count(const std::string& call) { return calls_.Count(call); }

    // Waits until `call` has been seen `times` times.
    bool WaitForCall(const std::string& call, int times = 1, int timeout_ms = 5000) {
        return calls_.WaitFor(call, times, timeout_ms);
    }

    // Sends requests from inside the module (on the board's reader thread)
    // and returns their results in order.
    std::vector<std::string> Request(const std::vector<std::string>& requests,
                                     int timeout_ms = 4000) {
        std::string text;
        for (const auto& request : requests) {
            text += request + "\n";
        }
        velt::test::WriteFile(requests_path_, text);
        // Calls logged before this point are left out, so results from earlier requests are never
        // counted.
        const int before = static_cast<int>(Calls().size());
        // The release waits for the press to arrive: a tap shorter than the
        // board's scan is never seen, as on a real board.
        const std::string press = "ProcessInput " + std::to_string(kId3302) + " 100 1";
        // The wait is for one more press than already logged, not for an earlier one.
        const int presses = Count(press);
        Board(std::string("press ") + k3302 + " 100");
        WaitForCall(press, presses + 1, timeout_ms);
        Board(std::string("release ") + k3302 + " 100");
        std::vector<std::string> results;
        // The results are rebuilt from the log at each poll. On time-out the partial list is
        // returned, so the caller's comparison fails and shows what did arrive.
        calls_.WaitUntil(
            [&](const std::vector<std::string>& calls) {
                results.clear();
                for (std::size_t i = static_cast<std::size_t>(before); i < calls.size(); ++i) {
                    if (calls[i].rfind("Result ", 0) == 0) {
                        // From "Result VELT-CDU-SETLED 2094 65538 = 0" this keeps "0".
                        results.push_back(calls[i].substr(calls[i].find(" = ") + 3));
                    }
                }
                return results.size() >= requests.size();
            },
            timeout_ms);
        return results;
    }

    static std::string Led(int device, int led, int state) {
        // Led(0x82E, 2, 1) gives "VELT-CDU-SETLED 2094 65538".
        return "VELT-CDU-SETLED " + std::to_string(device) + " " +
               std::to_string((state << 16) | led);
    }

    // Declaration order matters: dir_ must exist before calls_path_ is built from it, and
    // calls_path_ before calls_ opens it.
    velt::test::TempDir dir_{"velt-e2e"};
    std::string calls_path_ = (dir_.path() / "calls.log").string();
    velt::test::CallLog calls_{calls_path_};
    std::string requests_path_;
    std::string settings_;
    std::unique_ptr<VboardRunner> vboard_;
    std::unique_ptr<ChildProcess> controller_;
};

}  // namespace velt::e2e
