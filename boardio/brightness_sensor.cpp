/*
 * Reads a light level from a converter on the board's I2C bus: one write points it at register 0,
 * then a two-byte read returns the reading.
 */
#include "boardio/brightness_sensor.h"

#include "boardio/cpinfusion_controller.h"

namespace velt::boardio {
namespace {

// Start, stop, two bytes: the converter's address and register 0.
constexpr std::uint8_t kTwoByteWrite = kI2CStart | kI2CStop | 2;
constexpr std::uint8_t kConverterWrite = 0xA8;
constexpr std::uint8_t kConverterRead = 0xA9;
constexpr std::uint8_t kReadingBytes = 2;

}  // namespace

// Returns -1 when there is no board, I2C is off, or a transfer or echo check fails. Otherwise the
// low four bits of the first byte and the second byte form a 12-bit value; for example, 0x1A and
// 0x40 give 0x0A*256+0x40 = 2624.
int BrightnessSensor::ReadLevel() {
    if (board_ == nullptr || !board_->IsI2CEnabled()) {
        return -1;
    }
    FunctionReport reply{};
    if (board_->I2CTransfer({kI2CWriteId, kTwoByteWrite, kConverterWrite, 0x00}, reply) != 0) {
        return -1;
    }
    reply = {};
    if (board_->I2CTransfer({kI2CReadId, kReadingBytes, kConverterRead}, reply) != 0 ||
        reply[kReportIdByte] != kI2CReadId || reply[kI2CFlagsByte] != kReadingBytes) {
        return -1;
    }
    return (reply[kI2CDataOffset] & 0x0F) * 256 + reply[kI2CDataOffset + 1];
}

}  // namespace velt::boardio
