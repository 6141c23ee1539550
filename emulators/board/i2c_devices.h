#pragma once

#include <array>
#include <cstdint>

#include "board_type.h"

namespace velt::vboard {

// One device on the board's I2C bus, seen from the bus: it is addressed with
// a start condition, takes or gives bytes, and sees the stop condition.
class I2cDevice {
public:
    virtual ~I2cDevice() = default;

    // A start condition with the device's address; `read` is the direction
    // bit. False = the device does not acknowledge.
    virtual bool Start(bool read) = 0;
    // A byte the master writes; false = not acknowledged.
    virtual bool WriteByte(uint8_t byte) = 0;
    virtual uint8_t ReadByte() = 0;
    virtual void Stop() {}
};

// Memory device 1: a 256-byte EEPROM of the 24C02 kind. The first byte of a
// write sets the address pointer; data bytes that follow are stored and roll
// over within their 8-byte page, as the chip's page buffer does. Reads run on
// from the pointer and wrap at the end of the memory.
class Eeprom : public I2cDevice {
public:
    explicit Eeprom(const EepromContent& content) : cells_(content) {}

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    const EepromContent& Cells() const { return cells_; }
    // Changes cells directly, as a programmer would; false when the bytes do
    // not fit from `address` on.
    bool Program(std::size_t address, const uint8_t* bytes, std::size_t count);
    // Power-up: the pointer is 0; the cells keep their content.
    void PowerUp();

private:
    EepromContent cells_;
    uint8_t pointer_ = 0;
    bool expect_address_ = false;
};

// The 8-channel PWM LED dimming chip. The first byte of a write is the control
// byte: its low 5 bits select a register (0x00..0x11; higher numbers are not
// acknowledged) and its bit 7 turns on auto-increment for this transfer.
// Register 0 and 1 are the mode registers, 2..9 the channel levels, 12 and 13
// the output drivers; the values at power-up are the chip's documented ones.
class DimmingChip : public I2cDevice {
public:
    static constexpr int kChannels = 8;
    static constexpr int kRegisters = 0x12;

    DimmingChip() { PowerUp(); }

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    uint8_t Register(int index) const { return registers_[index]; }
    // The levels the host wrote into the channel registers 2..9.
    std::array<uint8_t, kChannels> ChannelLevels() const;
    // What channel 0..7 drives out (0 dark .. 255 full): its driver state
    // in registers 12/13 decides between off, full, its level and its level
    // under group dimming; the PWM modes stay dark while the oscillator
    // sleeps (register 0, bit 4).
    uint8_t OutputLevel(int channel) const;
    void PowerUp();

private:
    void Advance();

    std::array<uint8_t, kRegisters> registers_{};
    uint8_t pointer_ = 0;
    bool auto_increment_ = false;
    bool expect_control_ = false;
};

// The dimming chip's software-reset address (0x06 as address byte). It takes
// only the two bytes 0xA5, 0x5A and resets the chip at the stop condition
// that follows them; anything else is not acknowledged. It cannot be read.
class ChipResetCall : public I2cDevice {
public:
    explicit ChipResetCall(DimmingChip& chip) : chip_(chip) {}

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override { return 0xFF; }
    void Stop() override;

private:
    DimmingChip& chip_;
    int matched_ = 0;  // bytes of the reset sequence received so far
};

// The 12-bit brightness converter. Its only register, 0x00, holds the latest
// conversion, read as two bytes: status bits in the upper nibble and the high
// 4 bits of the value, then the low 8 bits; further bytes of the same read
// repeat the pair. The status bits read as 1, so a reader that does not mask
// them gets a value beyond 12 bits. A pointer other
// than 0 and writes into the register are not acknowledged.
class BrightnessConverter : public I2cDevice {
public:
    static constexpr uint16_t kMaxValue = 0x0FFF;
    static constexpr uint8_t kStatusBits = 0xF0;

    bool Start(bool read) override;
    bool WriteByte(uint8_t byte) override;
    uint8_t ReadByte() override;

    // The light the sensor sees; not changed by power-up.
    void SetValue(uint16_t value) { value_ = static_cast<uint16_t>(value & kMaxValue); }
    uint16_t Value() const { return value_; }
    void PowerUp();

private:
    uint16_t value_ = 0x0800;
    bool expect_pointer_ = false;
    int byte_index_ = 0;
};

}  // namespace velt::vboard
