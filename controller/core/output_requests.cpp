/*
 * Handles the dialog's LED, backlight and test-report messages for the open boards. Each On*
 * handler unpacks the device from wparam and its values from lparam, and refuses everything once
 * outputs_off_ is set. It then passes one device, or every open board for device 255, to a
 * Process* step through ForDeviceOrAll. Before touching a controller, the Process* steps check the
 * device against assignments_ and boards_. Each LED written is cached per device in led_states_,
 * so a repeat answers kAlreadyInState without board I/O. Backlight mode and level are kept in each
 * BoardEntry, with the lighting chip guarded by chip_lock, and a level is written only in mode 1.
 */
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "boardio/board_info.h"
#include "boardio/cpinfusion_controller.h"
#include "boardio/lighting_chip.h"
#include "common/log_writer.h"
#include "core/base64.h"
#include "core/device_id.h"
#include "core/main_dialog.h"
#include "platform/folders.h"
#include "platform/profile_file.h"

using velt::boardio::LightingChip;

namespace {

constexpr const char* kLedSource = "CVELTCDUDlg::OnSetLED";
constexpr const char* kProcessLedSource = "CVELTCDUDlg::ProcessSetLED";
constexpr const char* kSetLedSource = "CVELTCDUDlg::SetLED";
constexpr const char* kDimmableSource = "CVELTCDUDlg::EnableDimmableKeys";
constexpr const char* kModeSource = "CVELTCDUDlg::OnSetBacklightMode";
constexpr const char* kLevelSource = "CVELTCDUDlg::OnSetBacklightLevel";
constexpr const char* kReportSource = "CVELTCDUDlg::OnReportTest";

constexpr int32_t kAllDevices = 255;
constexpr int32_t kDone = 0;
constexpr int32_t kInvalidDevice = 6;
constexpr int32_t kAlreadyInState = 1074;
constexpr int32_t kWrongMode = 5023;
constexpr int32_t kBadValue = -1;
constexpr int32_t kBadRequest = -2;
constexpr int32_t kWriteFailed = -3;
constexpr int32_t kUnknownLegacyLed = -4;
constexpr int32_t kTestCycleLevel = 254;
constexpr int kTestCycleStepMs = 8;

// Messages carry 32-bit values whatever the width of the parameters.
int32_t Low16(velt::platform::LParam lparam) {
    // Example: an lparam of 0x00010005 gives Low16 5 and High16 1, which OnSetLED reads as LED 5
    // set to state 1. Only the low 32 bits of lparam count.
    return static_cast<int32_t>(static_cast<uint32_t>(lparam) & 0xFFFF);
}
int32_t High16(velt::platform::LParam lparam) {
    return static_cast<int32_t>(static_cast<uint32_t>(lparam) >> 16);
}
int32_t Device(velt::platform::WParam wparam) {
    return static_cast<int32_t>(static_cast<uint32_t>(wparam));
}

// A board write as a request result: 0 written, -3 refused by the board,
// -2 when the board layer failed outright.
template <typename Write>
int32_t GuardBoardCall(Write write) {
    try {
        return write() ? kDone : kWriteFailed;
    } catch (const std::exception&) {
        return kBadRequest;
    }
}

// LED matrix LEDs of a "331A" board for LEDs 1 to 10.
constexpr std::array<int, 11> kMatrixLed = {0, 1, 2, 4, 3, 5, 9, 10, 11, 12, 13};

}  // namespace

// Index 0 is a filler so LED numbers index the table directly. LEDs 3 and 4 swap (3 gives 4, 4
// gives 3) and LEDs 6 to 10 map to 9 to 13. Any LED outside 1 to 10 gives 0.
int CVELTCDUDlg::MatrixLedNumber(int32_t led) {
    return led >= 1 && led <= 10 ? kMatrixLed[static_cast<std::size_t>(led)] : 0;
}

// Once CloseBoards has switched the outputs off, a request would light them
// again: it answers "no board behind the device" and writes nothing.
bool CVELTCDUDlg::RefusedWhileOutputsOff(const char* source) {
    if (!outputs_off_) {
        return false;
    }
    log_.WriteLog(1, source, "Outputs are off for closing the boards.  Returning: %d\n",
                  kInvalidDevice);
    return true;
}

bool CVELTCDUDlg::IsValidDevice(int32_t device) const {
    // Device ids start at 1. A device counts as valid when its key has an assignment, whether or
    // not a board is open for it.
    return device >= 1 && assignments_.count(DeviceKeyFromId(device)) != 0;
}

BoardEntry* CVELTCDUDlg::EntryOfDevice(int32_t device) {
    const auto found = boards_.find(DeviceKeyFromId(device));
    return found == boards_.end() ? nullptr : &found->second;
}

int32_t CVELTCDUDlg::OnSetLED(velt::platform::WParam wparam, velt::platform::LParam lparam) {
    const int32_t device = Device(wparam);
    const int32_t led = Low16(lparam);
    const int32_t state = High16(lparam);
    log_.WriteLog(0, kLedSource, "Message received to change an LED state --> %d: %d to %d\n",
                  device, led, state);
    if (RefusedWhileOutputsOff(kLedSource)) {
        return kInvalidDevice;
    }
    return ForDeviceOrAll(device, kLedSource,
                          [&](int32_t id) { return ProcessSetLED(led, state, id); });
}

// Device 255 goes to every open board, results ignored, and answers 0.
int32_t CVELTCDUDlg::ForDeviceOrAll(int32_t device, const char* source,
                                    const std::function<int32_t(int32_t device)>& process) {
    int32_t result = kDone;
    // This branch iterates boards_ rather than assignments_, and each id still goes through the
    // process step's own validity check.
    if (device == kAllDevices) {
        log_.WriteLog(0, source, "Sending to all devices\n");
        for (const auto& [key, entry] : boards_) {
            process(DeviceIdFromKey(key));
        }
    } else {
        result = process(device);
    }
    log_.WriteLog(0, source, "Message received for device %d returning returning %d\n", device,
                  result);
    return result;
}

int32_t CVELTCDUDlg::ProcessSetLED(int32_t led, int32_t state, int32_t device) {
    log_.WriteLog(0, kProcessLedSource,
                  "Device %d --> Message received to change an LED state --> %d to %d\n", device,
                  led, state);
    if (!IsValidDevice(device)) {
        log_.WriteLog(1, kProcessLedSource,
                      "Device %d is not a valid device on this system.  Please check with the "
                      "module vendor.\n",
                      device);
        return kInvalidDevice;
    }
    const int32_t result = SetLED(led, state, device);
    log_.WriteLog(0, kProcessLedSource, "Device %d --> Windows message returning %d\n", device,
                  result);
    return result;
}

int32_t CVELTCDUDlg::SetLED(int32_t led, int32_t state, int32_t device) {
    log_.WriteLog(0, kSetLedSource, "SetLED called with %d, %d, %d\n", led, state, device);
    // The cache is checked before the board lookup and is written only after a successful write,
    // so a failed write never blocks a retry of the same state.
    const auto states = led_states_.find(device);
    if (states != led_states_.end()) {
        const auto known = states->second.find(led);
        if (known != states->second.end() && known->second == state) {
            log_.WriteLog(0, kSetLedSource, "LED already in that state.  Returning: %d\n",
                          kAlreadyInState);
            return kAlreadyInState;
        }
    }
    BoardEntry* entry = EntryOfDevice(device);
    if (entry == nullptr || entry->controller == nullptr) {
        log_.WriteLog(3, kSetLedSource, "Invalid controller pointer\n");
        return kInvalidDevice;
    }
    // Boards typed "331A" take the matrix and lighting-chip path; every other board type takes the
    // legacy port-bit path.
    const int32_t result = entry->board_type == "331A" ? SetLEDNew(led, state, device, *entry)
                                                       : SetLEDLegacy(led, state, device, *entry);
    log_.WriteLog(0, kSetLedSource, "Device %d --> returning %d\n", device, result);
    return result;
}

int32_t CVELTCDUDlg::SetLEDLegacy(int32_t led, int32_t state, int32_t device, BoardEntry& entry) {
    int bit = -1;
    // Legacy mapping on port 1: LEDs 1 to 5 are bits 0 to 4 (LED 3 is bit 2), 253 is bit 6 and 254
    // is bit 7.
    if (led >= 1 && led <= 5) {
        bit = led - 1;
    } else if (led >= 6 && led <= 10) {
        led_states_[device][led] = state;
        return kDone;
    } else if (led == 253) {
        bit = 6;
    } else if (led == 254) {
        bit = 7;
    } else {
        return kUnknownLegacyLed;
    }
    constexpr int kPort = 1;
    log_.WriteLog(0, "CVELTCDUDlg::SetLEDLegacy", "Changing and LED %d = %d.%d / %d\n", led, kPort,
                  bit, state);
    const int32_t result =
        GuardBoardCall([&] { return entry.controller->SetPortBit(kPort, bit, state == 1); });
    if (result == kDone) {
        led_states_[device][led] = state;
    }
    return result;
}

int32_t CVELTCDUDlg::SetLEDNew(int32_t led, int32_t state, int32_t device, BoardEntry& entry) {
    // LED 253 switches the dimmable keys and is never stored in led_states_, so SetLED's
    // cached-state check never stops it. EnableDimmableKeys does its own already-enabled check.
    if (led == 253) {
        log_.WriteLog(0, "CVELTCDUDlg::SetLEDNew", "Setting backlighting %d\n", state);
        return EnableDimmableKeys(entry, state == 1);
    }
    // This range check keeps the index inside the 11-entry kMatrixLed. LED 254 bypasses it and
    // goes to port 0, bit 5.
    if (led != 254 && (led < 1 || led > 10)) {
        return kBadRequest;
    }
    // SetMatrixLED reports success as 0, while SetPortBit's result is used directly as a truth
    // value.
    const int32_t result = GuardBoardCall([&] {
        return led == 254 ? entry.controller->SetPortBit(0, 5, state == 1)
                          : entry.controller->SetMatrixLED(
                                kMatrixLed[static_cast<std::size_t>(led)], state == 1) == 0;
    });
    if (result == kDone) {
        led_states_[device][led] = state;
    }
    return result;
}

int32_t CVELTCDUDlg::EnableDimmableKeys(BoardEntry& entry, bool on) {
    // Switching off only releases the chip object under chip_lock; no other board call is made
    // here.
    if (!on) {
        log_.WriteLog(0, kDimmableSource, "Disabling backlighting\n");
        std::lock_guard<std::mutex> guard(entry.chip_lock);
        entry.chip.reset();
        return kDone;
    }
    log_.WriteLog(0, kDimmableSource, "Enabling backlighting\n");
    {
        // This lock is scoped so it is released before the chip is built, which means
        // construction, Reset and Init all run without chip_lock.
        std::lock_guard<std::mutex> guard(entry.chip_lock);
        if (entry.chip) {
            log_.WriteLog(1, kDimmableSource, "Backlighting already enabled\n");
            return kDone;
        }
    }
    // The nothrow new turns an allocation failure into null, which answers -3 instead of throwing.
    std::unique_ptr<LightingChip> chip(new (std::nothrow) LightingChip(0xC0, entry.controller));
    if (!chip) {
        log_.WriteLog(3, kDimmableSource, "Unable to create lighting chip pointer\n");
        return kWriteFailed;
    }
    log_.WriteLog(0, kDimmableSource, "Backlighting chip pointer created\n");
    log_.WriteLog(0, kDimmableSource, "Resetting lighting\n");
    // Reset and Init failures are only logged; the chip is installed either way.
    if (chip->Reset() != 0) {
        log_.WriteLog(1, kDimmableSource, "Reset failed\n");
    }
    log_.WriteLog(0, kDimmableSource, "Initializing lighting\n");
    if (chip->Init(2, 0) != 0) {
        log_.WriteLog(1, kDimmableSource, "Init failed\n");
    }
    log_.WriteLog(0, kDimmableSource, "Assigning pointer\n");
    // The lock is taken again for the handover and held through the first level write below.
    std::lock_guard<std::mutex> guard(entry.chip_lock);
    entry.chip = std::move(chip);
    // The brightness thread writes only when the knob moves by more than its
    // hysteresis: in automatic mode the keys take the last reading now.
    const int32_t level = entry.last_level.load();
    // The last reading is applied only in mode 0; a negative last_level writes nothing.
    if (entry.backlight_mode.load() == 0 && level >= 0) {
        entry.chip->SetChannel(0, level);
    }
    return kDone;
}

// The board a backlight request is for, or null (logged) when the device is
// not valid or has no board.
BoardEntry* CVELTCDUDlg::BacklightEntry(int32_t device, const char* source) {
    if (!IsValidDevice(device)) {
        log_.WriteLog(1, source,
                      "Device %d is not a valid device on this system.  Please check with the "
                      "module vendor as there is an error.\n",
                      device);
        return nullptr;
    }
    BoardEntry* entry = EntryOfDevice(device);
    if (entry == nullptr || entry->controller == nullptr) {
        log_.WriteLog(3, source, "Invalid controller pointer\n");
        return nullptr;
    }
    return entry;
}

int32_t CVELTCDUDlg::OnSetBacklightMode(velt::platform::WParam wparam,
                                        velt::platform::LParam lparam) {
    const int32_t device = Device(wparam);
    const int32_t mode = Low16(lparam);
    const int32_t high = High16(lparam);
    log_.WriteLog(0, kModeSource, "Message received to set the backlighting mode --> %d: %d (%d)\n",
                  device, mode, high);
    if (RefusedWhileOutputsOff(kModeSource)) {
        return kInvalidDevice;
    }
    // A non-zero high half of lparam is treated as a malformed request (-2) rather than a bad
    // value (-1).
    if (high != 0) {
        return kBadRequest;
    }
    if (mode != 0 && mode != 1) {
        log_.WriteLog(1, kModeSource,
                      "Invalid mode passed (%d).  Check with the module vendor for a fix.\n", mode);
        return kBadValue;
    }
    return ForDeviceOrAll(device, kModeSource,
                          [&](int32_t id) { return ProcessBacklightMode(id, mode); });
}

int32_t CVELTCDUDlg::ProcessBacklightMode(int32_t device, int32_t mode) {
    constexpr const char* kSource = "CVELTCDUDlg::ProcessBacklightMode";
    log_.WriteLog(0, kSource, "Device %d --> Message received to change backlight mode --> %d\n",
                  device, mode);
    BoardEntry* entry = BacklightEntry(device, kSource);
    if (entry == nullptr) {
        return kInvalidDevice;
    }
    // Asking for the current mode again answers kAlreadyInState and leaves the entry alone.
    if (entry->backlight_mode.load() == mode) {
        log_.WriteLog(0, kSource, "Device already set to that mode.  Returning: %d\n",
                      kAlreadyInState);
        return kAlreadyInState;
    }
    // Only the stored mode changes; the chip is not written here.
    entry->backlight_mode.store(mode);
    log_.WriteLog(0, kSource, "Device %d --> Windows message returning %d\n", device, kDone);
    return kDone;
}

int32_t CVELTCDUDlg::OnSetBacklightLevel(velt::platform::WParam wparam,
                                         velt::platform::LParam lparam) {
    const int32_t device = Device(wparam);
    const int32_t level = Low16(lparam);
    const int32_t high = High16(lparam);
    log_.WriteLog(0, kLevelSource,
                  "Message received to set the backlighting level --> %d: %d%% (%d)\n", device,
                  level, high);
    if (RefusedWhileOutputsOff(kLevelSource)) {
        return kInvalidDevice;
    }
    if (high != 0) {
        return kBadRequest;
    }
    // The level comes from the low 16 bits, so it is never negative. Levels 0 to 100 are accepted,
    // plus 254 for the test cycle. For example, 50 passes and 101 answers -1.
    if (level > 100 && level != kTestCycleLevel) {
        log_.WriteLog(1, kLevelSource,
                      "Invalid level passed (%d).  Check with the module vendor for a fix.\n",
                      level);
        return kBadValue;
    }
    return ForDeviceOrAll(device, kLevelSource,
                          [&](int32_t id) { return ProcessBacklightLevel(id, level); });
}

int32_t CVELTCDUDlg::ProcessBacklightLevel(int32_t device, int32_t level) {
    constexpr const char* kSource = "CVELTCDUDlg::ProcessBacklightLevel";
    log_.WriteLog(0, kSource, "Device %d --> Message received to change backlight level --> %d\n",
                  device, level);
    BoardEntry* entry = BacklightEntry(device, kSource);
    if (entry == nullptr) {
        return kInvalidDevice;
    }
    // Levels apply only in mode 1; in mode 0 the request answers kWrongMode without a write.
    if (entry->backlight_mode.load() != 1) {
        log_.WriteLog(0, kSource, "Device not in the correct mode.  Returning: %d\n", kWrongMode);
        return kWrongMode;
    }
    // With no chip, the level is dropped but the request still answers 0.
    std::lock_guard<std::mutex> guard(entry->chip_lock);
    if (entry->chip) {
        if (level == kTestCycleLevel) {
            // chip_lock stays held for the whole cycle: 512 writes with an 8 ms pause each, about
            // 4.1 s, during which other chip users wait.
            RunBacklightTestCycle(*entry->chip);
        } else {
            entry->chip->SetChannel(0, level);
        }
    }
    log_.WriteLog(0, kSource, "Device %d --> Windows message returning %d\n", device, kDone);
    return kDone;
}

void CVELTCDUDlg::RunBacklightTestCycle(LightingChip& chip) {
    constexpr const char* kSource = "CVELTCDUDlg::ProcessBacklightLevel";
    log_.WriteLog(0, kSource, "Test cycle starting\n");
    // When test_cycle_pause is set, it is called with the step time in place of the sleep.
    const auto pause = [this] {
        if (test_cycle_pause) {
            test_cycle_pause(kTestCycleStepMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTestCycleStepMs));
        }
    };
    // The ramp goes up from 0 to 255 and then back down to 0, so 255 is written twice in a row.
    for (int value = 0; value <= 255; ++value) {
        chip.SetChannel(0, value);
        pause();
    }
    for (int value = 255; value >= 0; --value) {
        chip.SetChannel(0, value);
        pause();
    }
    log_.WriteLog(0, kSource, "Test cycle finished\n");
}

int32_t CVELTCDUDlg::OnReportTest(velt::platform::WParam wparam, velt::platform::LParam) {
    const int32_t device = Device(wparam);
    log_.WriteLog(0, kReportSource, "Device %d --> Message received to report test results\n",
                  device);
    // Reading the board's identity may switch its I2C function on again.
    if (RefusedWhileOutputsOff(kReportSource)) {
        return kInvalidDevice;
    }
    BoardEntry* entry = EntryOfDevice(device);
    // The entry is looked up before the validity check, but both checks must pass before the
    // controller is used.
    if (!IsValidDevice(device) || entry == nullptr || entry->controller == nullptr) {
        log_.WriteLog(1, kReportSource,
                      "Device %d is not a valid device on this system.  Please check with the "
                      "module vendor.\n",
                      device);
        return kInvalidDevice;
    }
    // Record layout, 152 bytes: device key at 0 to 31, board type words at 32 and 36, revision at
    // 40, BoardInfo at 44 to 151.
    std::array<uint8_t, 152> record{};
    const std::string key = DeviceKeyFromId(device);
    // At most 31 key bytes are copied, so byte 31 and any unused key bytes stay zero.
    std::memcpy(record.data(), key.data(), std::min<std::size_t>(key.size(), 31));
    int t0 = 0;
    int t1 = 0;
    entry->controller->GetBoardType(&t0, &t1);
    // Values are stored little-endian: 0x01020304 becomes the bytes 04 03 02 01.
    const auto put32 = [&](std::size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            record[offset + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put32(32, static_cast<uint32_t>(t0));
    put32(36, static_cast<uint32_t>(t1));
    put32(40, entry->controller->GetRevision());
    velt::boardio::BoardInfo info{};
    entry->controller->GetBoardInfo(&info);
    // This assert holds the layout in place: 44 + 108 ends exactly at 152.
    static_assert(sizeof(info) == 108);
    std::memcpy(record.data() + 44, &info, sizeof(info));

    const std::string folder = velt::log::CompanyFolder("pinFUSION Board Tester");
    // With no folder nothing is written, and the request still answers 0. The result of
    // WriteProfileString is not used either.
    if (!folder.empty()) {
        velt::platform::CreateFolderWithParents(folder);
        velt::platform::WriteProfileString(folder + "/VELT-CDU.INI", "Test Data", "Module",
                                           EncodeBase64(record.data(), record.size()));
    }
    return kDone;
}
