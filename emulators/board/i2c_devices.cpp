/*
 * Implements the bus devices. The EEPROM and the dimming chip treat the first byte after a write
 * start as a pointer or control byte and move their pointer with each byte. ChipResetCall powers
 * up the DimmingChip it refers to, and BrightnessConverter returns its stored value as byte pairs.
 */
#include "i2c_devices.h"

#include <cstring>

namespace velt::vboard {

namespace {

constexpr uint8_t kPageMask = 0x07;  // 8-byte pages

constexpr uint8_t kControlRegisterMask = 0x1F;
constexpr uint8_t kControlAutoIncrement = 0x80;
constexpr int kFirstChannelRegister = 2;
constexpr int kGroupDimmingRegister = 10;
constexpr int kFirstDriverRegister = 12;
constexpr uint8_t kSleepBit = 0x10;

// Power-up values of the chip's registers: sleeping oscillator, totem-pole
// outputs, every channel dark, group dimming full, all drivers off, and the
// factory sub-addresses and all-call address.
constexpr std::array<uint8_t, DimmingChip::kRegisters> kChipPowerUp = {
    0x91, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0x00, 0x00, 0x00, 0xE2, 0xE4, 0xE8, 0xE0};

constexpr uint8_t kResetSequence[2] = {0xA5, 0x5A};

}  // namespace

// --- Eeprom

bool Eeprom::Start(bool read) {
    // A read start keeps the pointer, so a write of only the address byte followed by a read reads
    // from that address.
    expect_address_ = !read;
    return true;
}

bool Eeprom::WriteByte(uint8_t byte) {
    if (expect_address_) {
        pointer_ = byte;
        expect_address_ = false;
        return true;
    }
    cells_[pointer_] = byte;
    // Only the low three bits advance. Example: after a write at 0x0F the pointer goes to 0x08,
    // not 0x10.
    pointer_ = static_cast<uint8_t>((pointer_ & ~kPageMask) | ((pointer_ + 1) & kPageMask));
    return true;
}

uint8_t Eeprom::ReadByte() {
    // The uint8_t pointer wraps from 0xFF to 0, so reads wrap at the end of the 256 cells.
    return cells_[pointer_++];
}

bool Eeprom::Program(std::size_t address, const uint8_t* bytes, std::size_t count) {
    // Written as a subtraction so address + count cannot overflow. Example with 256 cells: address
    // 250 takes up to 6 bytes; address 256 with count 0 is accepted.
    if (address > cells_.size() || count > cells_.size() - address) {
        return false;
    }
    if (count > 0) {
        // Skipped for a zero count, so `bytes` may then be null.
        std::memcpy(cells_.data() + address, bytes, count);
    }
    return true;
}

void Eeprom::PowerUp() {
    pointer_ = 0;
    expect_address_ = false;
}

// --- DimmingChip

bool DimmingChip::Start(bool read) {
    expect_control_ = !read;
    return true;
}

bool DimmingChip::WriteByte(uint8_t byte) {
    if (expect_control_) {
        const uint8_t index = byte & kControlRegisterMask;
        // Control bytes selecting 0x12..0x1F are not acknowledged, and the bus then releases the
        // transfer.
        if (index >= kRegisters) {
            return false;
        }
        pointer_ = index;
        auto_increment_ = (byte & kControlAutoIncrement) != 0;
        expect_control_ = false;
        return true;
    }
    // Without auto-increment, every data byte overwrites the same register.
    registers_[pointer_] = byte;
    Advance();
    return true;
}

uint8_t DimmingChip::ReadByte() {
    const uint8_t value = registers_[pointer_];
    Advance();
    return value;
}

std::array<uint8_t, DimmingChip::kChannels> DimmingChip::ChannelLevels() const {
    std::array<uint8_t, kChannels> levels{};
    for (int i = 0; i < kChannels; ++i) {
        levels[i] = registers_[kFirstChannelRegister + i];
    }
    return levels;
}

uint8_t DimmingChip::OutputLevel(int channel) const {
    if (channel < 0 || channel >= kChannels) {
        return 0;
    }
    // Each driver register holds four 2-bit states. Example: channel 5 uses bits 2..3 of register
    // 13.
    const uint8_t drivers = registers_[kFirstDriverRegister + channel / 4];
    const int state = (drivers >> (2 * (channel % 4))) & 0x03;
    const bool sleeping = (registers_[0] & kSleepBit) != 0;
    const int level = registers_[kFirstChannelRegister + channel];
    switch (state) {
        case 1:
            return 0xFF;
        case 2:
            return sleeping ? 0 : static_cast<uint8_t>(level);
        case 3:
            return sleeping ? 0
                            : static_cast<uint8_t>(level * registers_[kGroupDimmingRegister] / 255);
        default:
            return 0;
    }
}

void DimmingChip::PowerUp() {
    registers_ = kChipPowerUp;
    pointer_ = 0;
    auto_increment_ = false;
    expect_control_ = false;
}

void DimmingChip::Advance() {
    if (auto_increment_) {
        // Wraps from register 0x11 back to register 0.
        pointer_ = static_cast<uint8_t>((pointer_ + 1) % kRegisters);
    }
}

// --- ChipResetCall

bool ChipResetCall::Start(bool read) {
    matched_ = 0;
    // A read start is not acknowledged.
    return !read;
}

bool ChipResetCall::WriteByte(uint8_t byte) {
    // A wrong byte, or any byte after the two, is refused and restarts the match.
    if (matched_ >= 2 || byte != kResetSequence[matched_]) {
        matched_ = 0;
        return false;
    }
    ++matched_;
    return true;
}

void ChipResetCall::Stop() {
    // The reset happens only when both bytes arrived; a stop after part of the sequence resets
    // nothing.
    if (matched_ == 2) {
        chip_.PowerUp();
    }
    matched_ = 0;
}

// --- BrightnessConverter

bool BrightnessConverter::Start(bool read) {
    expect_pointer_ = !read;
    byte_index_ = 0;
    return true;
}

bool BrightnessConverter::WriteByte(uint8_t byte) {
    // Only pointer 0x00 is acknowledged, and a data byte after the pointer is refused.
    if (!expect_pointer_ || byte != 0x00) {
        return false;
    }
    expect_pointer_ = false;
    return true;
}

uint8_t BrightnessConverter::ReadByte() {
    const bool high = byte_index_++ % 2 == 0;
    // The shift binds tighter than the OR, so the high byte is 0xF0 | value >> 8. Example: 0x0800
    // reads as 0xF8, then 0x00. Start resets byte_index_, so each read begins with the high byte.
    return static_cast<uint8_t>(high ? kStatusBits | value_ >> 8 : value_ & 0xFF);
}

void BrightnessConverter::PowerUp() {
    // value_ is left as it was.
    expect_pointer_ = false;
    byte_index_ = 0;
}

}  // namespace velt::vboard
