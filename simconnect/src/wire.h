#pragma once

// Facts of the SimConnect network protocol that the client relies on: the
// framing of both directions, the call type of each call we send and the
// fixed record sizes we read. All fields are little-endian.

#include <cstddef>
#include <cstdint>

namespace velt::simconnect {

// Protocol 4 is the one of FSX SP2/Acceleration: Prepar3D (every version)
// and MSFS 2020/2024 still accept clients that speak it, and it has every
// call we make (client data requests need 3 or later).
inline constexpr uint32_t kProtocolVersion = 4;
// The version our open announces, that of the SP2 client library.
inline constexpr uint32_t kClientVersionMajor = 10;
inline constexpr uint32_t kClientVersionMinor = 0;
inline constexpr uint32_t kClientBuildMajor = 61259;
inline constexpr uint32_t kClientBuildMinor = 0;
// The SP2 open carries this tag right after the name and a zero word.
inline constexpr char kOpenTag[4] = {0, 'X', 'S', 'F'};

// A call: size, protocol, 0xF0000000 | call type, send id.
inline constexpr std::size_t kCallHeaderSize = 16;
inline constexpr uint32_t kCallTypeMark = 0xF0000000u;
// A record: size, protocol, record id.
inline constexpr std::size_t kRecordHeaderSize = 12;

enum class CallType : uint32_t {
    kOpen = 0x01,
    kMapClientEventToSimEvent = 0x04,
    kTransmitClientEvent = 0x05,
    kClearDataDefinition = 0x0D,
    kSubscribeToSystemEvent = 0x17,
    kUnsubscribeFromSystemEvent = 0x18,
    kRequestSystemState = 0x35,
    kMapClientDataNameToId = 0x37,
    kAddToClientDataDefinition = 0x39,
    kClearClientDataDefinition = 0x3A,
    kRequestClientData = 0x3B,
};

// Text fields of fixed width (names, system state text).
inline constexpr std::size_t kNameFieldSize = 256;
inline constexpr std::size_t kPathFieldSize = 260;

// Smallest valid size of each record we read, header included.
inline constexpr std::size_t kExceptionRecordSize = kRecordHeaderSize + 3 * 4;
inline constexpr std::size_t kOpenRecordSize = kRecordHeaderSize + kNameFieldSize + 10 * 4;
inline constexpr std::size_t kEventRecordSize = kRecordHeaderSize + 3 * 4;
inline constexpr std::size_t kSystemStateRecordSize = kRecordHeaderSize + 3 * 4 + kPathFieldSize;
// Where the data area of a client data record starts.
inline constexpr std::size_t kClientDataOffset = kRecordHeaderSize + 7 * 4;

inline uint32_t ReadU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace velt::simconnect
