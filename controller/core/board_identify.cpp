// Identify: a board's key backlight and LEDs 1 to 5 blink, then show again
// what they showed before. The blink writes to the board directly: the LED
// state table keeps what the module set, so its next request is judged
// against that and not against the blink.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "boardio/cpinfusion_controller.h"
#include "core/device_id.h"
#include "core/main_dialog.h"

using velt::boardio::LightingChip;

namespace {

constexpr const char* kSource = "CConfigDlg::Identify";
constexpr const char* kType331A = "331A";
constexpr int kIdentifiedLeds = 5;
constexpr int kLedPort = 1;  // "3302": LED n is pin n - 1 of port 1
constexpr int kFullLevel = 255;
constexpr std::uint8_t kChipAddress = 0xC0;

}  // namespace

std::vector<std::string> CVELTCDUDlg::BoardKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : boards_) {
        keys.push_back(key);
    }
    return keys;
}

bool CVELTCDUDlg::IdentifyLights(const std::string& key, bool lit) {
    const auto found = boards_.find(key);
    if (found == boards_.end() || found->second.controller == nullptr || outputs_off_) {
        return false;
    }
    BoardEntry& entry = found->second;
    velt::boardio::CpinFUSIONController& board = *entry.controller;
    const bool is_331a = entry.board_type == kType331A;
    try {
        auto [saved_it, first] = identify_.try_emplace(key);
        IdentifySaved& saved = saved_it->second;
        if (first && is_331a) {
            saved.matrix_switched_on = !board.IsLEDMatrixEnabled() && board.EnableLEDMatrix(true);
            std::lock_guard<std::mutex> guard(entry.chip_lock);
            if (entry.chip) {
                saved.key_level = entry.chip->Channel(0);
            } else {
                // Dimmable keys are off: a chip of our own for the blink.
                saved.chip = std::make_unique<LightingChip>(kChipAddress, &board);
                saved.chip->Reset();
                saved.chip->Init(2, 0);
            }
        } else if (first) {
            board.ReadPorts(nullptr, &saved.port1);
        }
        for (int led = 1; led <= kIdentifiedLeds; ++led) {
            if (is_331a) {
                board.SetMatrixLED(MatrixLedNumber(led), lit);
            } else {
                board.SetPortBit(kLedPort, led - 1, lit);
            }
        }
        if (is_331a) {
            std::lock_guard<std::mutex> guard(entry.chip_lock);
            LightingChip* chip = saved.chip ? saved.chip.get() : entry.chip.get();
            if (chip != nullptr) {
                chip->SetChannel(0, lit ? kFullLevel : 0);
            }
        }
    } catch (const std::exception& error) {
        log_.WriteLog(3, kSource, "Board %s: %s\n", key.c_str(), error.what());
        return false;
    }
    return true;
}

void CVELTCDUDlg::IdentifyRestore(const std::string& key) {
    auto saved_it = identify_.find(key);
    if (saved_it == identify_.end()) {
        return;
    }
    IdentifySaved saved = std::move(saved_it->second);
    identify_.erase(saved_it);
    const auto found = boards_.find(key);
    if (found == boards_.end() || found->second.controller == nullptr) {
        return;
    }
    BoardEntry& entry = found->second;
    velt::boardio::CpinFUSIONController& board = *entry.controller;
    const bool is_331a = entry.board_type == kType331A;
    const auto states = led_states_.find(DeviceIdFromKey(key));
    try {
        for (int led = 1; led <= kIdentifiedLeds; ++led) {
            // What the module set since wins over what the board showed.
            int state = -1;
            if (states != led_states_.end() && states->second.count(led) != 0) {
                state = states->second.at(led);
            }
            if (is_331a) {
                board.SetMatrixLED(MatrixLedNumber(led), state == 1);
            } else {
                const bool was_lit = saved.port1 >= 0 && (saved.port1 & (1 << (led - 1))) == 0;
                board.SetPortBit(kLedPort, led - 1, state == -1 ? was_lit : state == 1);
            }
        }
        if (is_331a) {
            const bool chip_made_for_blink = saved.chip != nullptr;
            saved.chip.reset();  // resets the chip: the keys go dark as they were
            std::lock_guard<std::mutex> guard(entry.chip_lock);
            if (entry.chip) {
                if (chip_made_for_blink) {
                    entry.chip->Init(2, 0);  // the module's, made during the blink
                }
                const int knob = entry.last_level.load();
                const int level =
                    entry.backlight_mode.load() == 0 && knob >= 0 ? knob : saved.key_level;
                entry.chip->SetChannel(0, level >= 0 ? level : 0);
            }
            if (saved.matrix_switched_on) {
                board.EnableLEDMatrix(false);
            }
        }
    } catch (const std::exception& error) {
        log_.WriteLog(3, kSource, "Board %s: %s\n", key.c_str(), error.what());
    }
}

void CVELTCDUDlg::IdentifyRestoreAll() {
    while (!identify_.empty()) {
        IdentifyRestore(identify_.begin()->first);
    }
}
