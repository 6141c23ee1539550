#pragma once

#include <array>
#include <cstdint>

// Report ids and sizes of the board's HID protocol, as the board sees them.
namespace velt::vboard {

// Every report on pipe 1, in both directions, is a report id and 7 data bytes.
inline constexpr std::size_t kFunctionReportSize = 8;
// The only report pipe 0 takes: id 0 and the four port bytes.
inline constexpr std::size_t kPortReportSize = 5;

using InputReport = std::array<uint8_t, kFunctionReportSize>;

namespace report_id {
inline constexpr uint8_t kPortWrite = 0x00;
inline constexpr uint8_t kI2cEnable = 0x01;
inline constexpr uint8_t kI2cWrite = 0x02;
inline constexpr uint8_t kI2cRead = 0x03;
inline constexpr uint8_t kLedMatrixEnable = 0x14;
inline constexpr uint8_t kLedMatrixRow = 0x15;
inline constexpr uint8_t kKeyMode = 0x18;
inline constexpr uint8_t kKeyLowRows0To3 = 0x19;  // also the host's request for a group
inline constexpr uint8_t kKeyLowRows4To7 = 0x1A;
inline constexpr uint8_t kKeyHighRows0To3 = 0x1B;
inline constexpr uint8_t kKeyHighRows4To7 = 0x1C;
inline constexpr uint8_t kPortState = 0xFF;
}  // namespace report_id

}  // namespace velt::vboard
