/*
 * Drives a lighting chip on a board's I2C bus. Each command is one three-byte I2C write, built by
 * Transfer and passed to the board's I2CTransfer. The object switches the board's I2C on when it
 * finds it off. On destruction it resets the chip, and it switches I2C off again only if it was
 * the one that switched it on. Channel levels that were written successfully are cached, so
 * Channel answers without talking to the chip; Reset marks them all unknown (-1).
 */
#include "boardio/lighting_chip.h"

#include <utility>

#include "boardio/cpinfusion_controller.h"

namespace velt::boardio {
namespace {

// Start, stop, three bytes.
constexpr std::uint8_t kThreeByteWrite = kI2CStart | kI2CStop | 3;
// The chip's software reset: two bytes to its reset address.
constexpr std::uint8_t kResetAddress = 0x06;
constexpr std::uint8_t kResetFirst = 0xA5;
constexpr std::uint8_t kResetSecond = 0x5A;
constexpr int kModeRegister = 0;
constexpr int kModeValue = 0x0F;
constexpr int kFirstChannelRegister = 2;
constexpr int kChannels = 8;

}  // namespace

LightingChip::LightingChip(std::uint8_t address_byte, CpinFUSIONController* board)
    : board_(board), address_byte_(address_byte) {
    if (board_ != nullptr && !board_->IsI2CEnabled()) {
        // switched_i2c_on_ takes EnableI2C's result, so a switch-on that failed is not undone
        // later.
        switched_i2c_on_ = board_->EnableI2C(true);
    }
}

LightingChip::~LightingChip() {
    Reset();
    if (switched_i2c_on_ && board_ != nullptr) {
        board_->EnableI2C(false);
    }
}

int LightingChip::Transfer(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) {
    if (board_ == nullptr) {
        return kErrorNoBoard;
    }
    const FunctionReport request{kI2CWriteId, kThreeByteWrite, b1, b2, b3};
    FunctionReport reply{};
    return board_->I2CTransfer(request, reply);
}

int LightingChip::Reset() {
    levels_.fill(-1);
    return Transfer(kResetAddress, kResetFirst, kResetSecond);
}

int LightingChip::Channel(int channel) const {
    return channel < 0 || channel >= kChannels ? -1 : levels_[static_cast<std::size_t>(channel)];
}

int LightingChip::WriteRegister(int register_number, int value) {
    return Transfer(address_byte_, static_cast<std::uint8_t>(register_number),
                    static_cast<std::uint8_t>(value));
}

// Writes the mode register first, then registers 12 and 13. The first nonzero result stops the
// sequence and is returned, and the remaining registers are not written.
int LightingChip::Init(int register12, int register13) {
    for (const auto& [number, value] : {std::pair{kModeRegister, kModeValue},
                                        std::pair{12, register12}, std::pair{13, register13}}) {
        if (const int result = WriteRegister(number, value); result != 0) {
            return result;
        }
    }
    return 0;
}

int LightingChip::SetChannel(int channel, int level) {
    if (channel < 0 || channel >= kChannels) {
        return -1;
    }
    if (level < 0 || level > 255) {
        return -2;
    }
    // Channels 0..7 map to registers 2..9, so channel 3 writes register 5.
    const int result = WriteRegister(kFirstChannelRegister + channel, level);
    if (result == 0) {
        levels_[static_cast<std::size_t>(channel)] = level;
    }
    return result;
}

}  // namespace velt::boardio
