#pragma once

// The main dialog inside the test process, on boards of velt-vboard: the
// test thread is the window thread, the module is the recording test module.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_fixtures.h"
#include "boardio/cpinfusion_controller.h"
#include "core/main_dialog.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/profile_file.h"
#include "scripted_view.h"
#include "test_support/call_log.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"

namespace velt::test {

inline constexpr const char* k3302 = "0000082E";
inline constexpr const char* k331A = "00001234";
inline constexpr int32_t kId3302 = 0x82E;
inline constexpr int32_t kId331A = 0x1234;

class BoardDialog : public CVELTCDUDlg {
public:
    using CVELTCDUDlg::CVELTCDUDlg;

    boardio::CpinFUSIONController* Controller(const std::string& key) {
        const auto found = boards_.find(key);
        return found == boards_.end() ? nullptr : found->second.controller;
    }
    bool HasBacklightChip(const std::string& key) {
        const auto found = boards_.find(key);
        if (found == boards_.end()) {
            return false;
        }
        std::lock_guard<std::mutex> guard(found->second.chip_lock);
        return found->second.chip != nullptr;
    }
    bool HasBrightnessThread(const std::string& key) {
        const auto found = boards_.find(key);
        return found != boards_.end() && found->second.HasBrightnessThread();
    }
    // Empties the board table the way no caller should: without CloseBoards.
    void ForgetBoardsUnclosed() { boards_.clear(); }
    // Runs before each board's reporting starts; it may throw to fail that board.
    std::function<void(const std::string& key)> before_reporting;
    void StartReporting(const std::string& key, BoardEntry& entry) override {
        if (before_reporting) {
            before_reporting(key);
        }
        CVELTCDUDlg::StartReporting(key, entry);
    }
    std::vector<std::string> BoardKeys() const {
        std::vector<std::string> keys;
        for (const auto& [key, entry] : boards_) {
            keys.push_back(key);
        }
        return keys;
    }
};

class DialogOnBoardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELT_CDU_VBOARD_DIR", (dir_.path() / "boards").c_str(), 1);
        std::filesystem::create_directories(dir_.path() / "boards");
        setenv("VELT_TEST_MODULE_LOG", calls_path_.c_str(), 1);
        previous_boxes_ = platform::SetMessageBoxProvider(&boxes_);
        dialog_.SetupFilePaths();
        std::filesystem::remove(dialog_.Settings().path());  // a fresh user in every test
        Set("Configuration", "Module", std::string(VELT_TEST_MODULE_DIR) + "/RecordingModule.so");
        ASSERT_TRUE(dialog_.CreateMainWindow());
    }
    void TearDown() override { platform::SetMessageBoxProvider(previous_boxes_); }

    void Set(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(platform::WriteProfileString(dialog_.Settings().path(), section, key, value));
    }

    // velt-vboard with `boards` (TYPE:SERIAL); `unplugged` serials are
    // pulled out before anything opens them.
    void StartBoards(const std::vector<std::string>& boards,
                     const std::vector<std::string>& unplugged = {}) {
        vboard_ = std::make_unique<VboardRunner>(dir_.path() / "boards", boards);
        ASSERT_TRUE(vboard_->Started());
        ASSERT_TRUE(WaitForDescriptors(dir_.path() / "boards", boards.size()));
        for (const auto& serial : unplugged) {
            ASSERT_EQ(Board("unplug " + serial), "ok");
        }
    }

    // A "3302" board in service as usage 1 and a "331A" board as usage 2.
    void StartBothBoardsAssigned() {
        Set("Assignments", k3302, "1");
        Set("Assignments", k331A, "2");
        StartBoards({std::string("3302:") + k3302, std::string("331A:") + k331A});
    }

    std::string Board(const std::string& command) { return vboard_->Command(command); }

    // The board's state once it shows what `wanted` accepts (the last state
    // seen when it does not within the patience).
    VboardState StateOnce(const std::string& serial,
                          const std::function<bool(const VboardState&)>& wanted) {
        VboardState state;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        do {
            const auto parsed = ParseVboardState(Board("state " + serial));
            if (parsed) {
                state = *parsed;
                if (wanted(state)) {
                    break;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return state;
    }

    std::vector<std::string> Calls() { return calls_.Calls(); }

    TempDir dir_{"velt-dialog"};
    std::string calls_path_ = (dir_.path() / "calls.log").string();
    CallLog calls_{calls_path_};
    std::unique_ptr<VboardRunner> vboard_;
    platform::EventLoop loop_;
    platform::ScriptedMessageBoxProvider boxes_;
    platform::MessageBoxProvider* previous_boxes_ = nullptr;
    ScriptedView view_;
    BoardDialog dialog_{&view_, &loop_};  // last: it closes its boards before they go
};

// The LED matrix LEDs that a board's state shows lit (LED n sits in row
// (n - 1) % 8, column (n - 1) / 8).
inline std::set<int> LitMatrixLeds(const VboardState& state) {
    std::set<int> lit;
    for (std::size_t row = 0; row < state.matrix_rows.size(); ++row) {
        for (std::size_t byte = 0; byte < state.matrix_rows[row].size(); ++byte) {
            for (int bit = 0; bit < 8; ++bit) {
                if ((state.matrix_rows[row][byte] & (1 << bit)) != 0) {
                    lit.insert(
                        static_cast<int>((byte * 8 + static_cast<std::size_t>(bit)) * 8 + row + 1));
                }
            }
        }
    }
    return lit;
}

}  // namespace velt::test
