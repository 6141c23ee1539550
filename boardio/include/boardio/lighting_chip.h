#pragma once

// The 8-channel LED dimming chip on the I2C bus of "331A" boards; channel 0
// sets the key backlight. The chip switches the board's I2C function on for
// its life when nobody had, and off again when it goes.

#include <array>
#include <cstdint>

namespace velt::boardio {

class CpinFUSIONController;

// Without a board every chip write answers this.
inline constexpr int kErrorNoBoard = 1780;

class LightingChip {
public:
    // `board` may be null; it must outlive the chip.
    LightingChip(std::uint8_t address_byte, CpinFUSIONController* board);
    // Resets the chip, then switches I2C off if this object switched it on.
    ~LightingChip();
    LightingChip(const LightingChip&) = delete;
    LightingChip& operator=(const LightingChip&) = delete;

    // Each answers 0 or the error of the transfer (see I2CTransfer).
    int Reset();
    int WriteRegister(int register_number, int value);
    // Mode register 0 to 0x0F, then registers 12 and 13; stops at the first error.
    int Init(int register12, int register13);
    // -1 a channel outside 0..7, -2 a level outside 0..255.
    int SetChannel(int channel, int level);

    bool SwitchedI2COn() const { return switched_i2c_on_; }
    // The level last written to `channel` with success; -1 before any, and
    // after a reset.
    int Channel(int channel) const;

private:
    int Transfer(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3);

    CpinFUSIONController* board_;
    std::uint8_t address_byte_;
    bool switched_i2c_on_ = false;
    std::array<int, 8> levels_{-1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace velt::boardio
