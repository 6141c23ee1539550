#pragma once

// The boards' HID report protocol as this layer speaks it: pipes, report
// lengths, report ids and where things sit inside a report. Reports are laid
// out as on Windows: byte 0 is the report id. The board emulator keeps its
// own copy on purpose, so that one mistake cannot hide in both.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velt::boardio {

// Pipe 0 takes the port writes; pipe 1 carries every other function, both ways.
inline constexpr std::uint32_t kPortPipe = 0;
inline constexpr std::uint32_t kFunctionPipe = 1;
// Report lengths, the report id included. A board's pipe 0 is the interface
// whose output reports have kPortReportLength bytes.
inline constexpr std::uint32_t kPortReportLength = 5;
inline constexpr std::uint32_t kFunctionReportLength = 8;

using FunctionReport = std::array<std::uint8_t, kFunctionReportLength>;

inline constexpr std::size_t kReportIdByte = 0;

// Pipe 0: drives the four ports (bytes 1..4).
inline constexpr std::uint8_t kPortWriteId = 0x00;
// Pipe 1, asked and answered: the four port bytes (bytes 1..4 of the answer).
inline constexpr std::uint8_t kPortStateId = 0xFF;
// Bytes 1..4 of a port write and of a port state answer.
inline constexpr std::size_t kPortBytesOffset = 1;

// I2C on (1) or off (0) in byte 1.
inline constexpr std::uint8_t kI2CEnableId = 0x01;
// An I2C transfer and its reply. Request: byte 1 the flags with the byte
// count, bytes 2.. the bus bytes (device address first). Reply: the same id,
// byte 1 the status, bytes 2.. the bytes read.
inline constexpr std::uint8_t kI2CWriteId = 0x02;
inline constexpr std::uint8_t kI2CReadId = 0x03;
inline constexpr std::size_t kI2CFlagsByte = 1;
inline constexpr std::size_t kI2CDataOffset = 2;
// Flags of a write: a start condition before, a stop condition after.
inline constexpr std::uint8_t kI2CStart = 0x80;
inline constexpr std::uint8_t kI2CStop = 0x40;
// Status bit of a reply.
inline constexpr std::uint8_t kI2CTransferFailed = 0x80;

// LED matrix: on (1) or off (0) in byte 1; a row: byte 1 the row number,
// bytes 2..5 its four column bytes.
inline constexpr std::uint8_t kLedMatrixEnableId = 0x14;
inline constexpr std::uint8_t kLedMatrixRowId = 0x15;
inline constexpr std::size_t kLedColumnsOffset = 2;

// Key matrix mode (kKeyMatrixOff, kKeyMatrixNarrow, kKeyMatrixWide) in byte 1.
inline constexpr std::uint8_t kKeyModeId = 0x18;
// Sent: asks for a group of key reports. Received: the group's last report,
// with the low bytes of rows 0..3.
inline constexpr std::uint8_t kKeyGroupId = 0x19;
// The group's other reports: low bytes of rows 4..7, high bytes of rows
// 0..3 and of rows 4..7.
inline constexpr std::uint8_t kKeyLowRows4To7Id = 0x1A;
inline constexpr std::uint8_t kKeyHighRows0To3Id = 0x1B;
inline constexpr std::uint8_t kKeyHighRows4To7Id = 0x1C;
// Bytes 1..4 of a key report: four rows.
inline constexpr std::size_t kKeyRowsOffset = 1;

}  // namespace velt::boardio
