#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "board_type.h"
#include "i2c_bus.h"
#include "i2c_devices.h"
#include "key_matrix.h"
#include "report.h"

namespace velt::vboard {

// What the board shows to the outside, for the `state` control line.
struct BoardState {
    std::array<uint8_t, 4> ports{};
    bool matrix_on = false;
    std::array<std::array<uint8_t, 4>, 8> matrix_rows{};
    bool i2c_on = false;
    // The levels the host wrote into the dimming chip's eight channel
    // registers (2..9), whether or not the chip's drivers pass them on.
    std::array<uint8_t, DimmingChip::kChannels> chip_channels{};
    int key_mode = 0;
    std::vector<int> keys_down;
};

// One CDU board on the report level, with no I/O: the host's reports go in,
// the reports the board sends come out. Every report the board sends goes
// on pipe 1; pipe 0 only takes the port write.
class BoardModel {
public:
    // Address bytes of the I2C devices.
    static constexpr uint8_t kEepromAddress = 0xA0;
    static constexpr uint8_t kChipAddress = 0xC0;
    static constexpr uint8_t kChipResetAddress = 0x06;
    static constexpr uint8_t kConverterAddress = 0xA8;

    explicit BoardModel(BoardType type);
    BoardModel(const BoardModel&) = delete;
    BoardModel& operator=(const BoardModel&) = delete;

    BoardType Type() const { return type_; }

    // A report the host wrote on `pipe` (0 or 1). Reports of the wrong
    // length, with an unknown id or out-of-range values are ignored, as the
    // board's firmware does.
    std::vector<InputReport> Receive(int pipe, std::span<const uint8_t> report);

    // Keys 1..128, `plain` for a "3302"'s plain line (KeyMatrix); others are
    // ignored. The reports are the group the change makes the board send
    // (none while the key mode is 0).
    bool HasKey(int number, bool plain) const { return KeyMatrix::HasKey(type_, number, plain); }
    std::vector<InputReport> Press(int number, bool plain = false) {
        return keys_.Press(number, plain);
    }
    std::vector<InputReport> Release(int number, bool plain = false) {
        return keys_.Release(number, plain);
    }

    // Raw value 0..4095 that the brightness converter reads.
    void SetBrightness(uint16_t raw) { converter_.SetValue(raw); }
    uint16_t Brightness() const { return converter_.Value(); }
    // What the dimming chip drives out on `channel`.
    uint8_t ChipOutput(int channel) const { return chip_.OutputLevel(channel); }
    bool ProgramEeprom(std::size_t address, std::span<const uint8_t> bytes) {
        return eeprom_.Program(address, bytes.data(), bytes.size());
    }
    const EepromContent& EepromCells() const { return eeprom_.Cells(); }

    BoardState State() const;

    // Back to the state after power-up: every pin high, the LED matrix off
    // and dark, I2C off, the chip reset, key reporting off. Held keys, the
    // light on the sensor and the EEPROM cells are not the board's to lose.
    void PowerUp();

private:
    std::vector<InputReport> ReceiveFunction(std::span<const uint8_t> report);
    InputReport PortState() const;

    BoardType type_;
    std::array<uint8_t, 4> ports_{};
    bool matrix_on_ = false;
    std::array<std::array<uint8_t, 4>, 8> matrix_rows_{};
    KeyMatrix keys_;
    Eeprom eeprom_;
    DimmingChip chip_;
    ChipResetCall chip_reset_{chip_};
    BrightnessConverter converter_;
    I2cBus bus_;
};

}  // namespace velt::vboard
