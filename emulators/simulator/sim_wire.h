#pragma once

// The server's side of the SimConnect wire, kept apart from the client
// library on purpose so that a mistake in one cannot hide in the other:
// calls arrive as size, protocol, 0xF0000000 | type, send id, fields;
// records leave as size, protocol, id, fields. Little-endian throughout.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velt::simulator {

inline constexpr std::size_t kCallHeader = 16;
inline constexpr std::size_t kMaxPacket = 1024 * 1024;
inline constexpr std::size_t kName = 256;
inline constexpr std::size_t kPath = 260;

namespace call {
inline constexpr uint32_t kOpen = 0x01;
inline constexpr uint32_t kMapClientEventToSimEvent = 0x04;
inline constexpr uint32_t kTransmitClientEvent = 0x05;
inline constexpr uint32_t kClearDataDefinition = 0x0D;
inline constexpr uint32_t kSubscribeToSystemEvent = 0x17;
inline constexpr uint32_t kUnsubscribeFromSystemEvent = 0x18;
inline constexpr uint32_t kRequestSystemState = 0x35;
inline constexpr uint32_t kMapClientDataNameToId = 0x37;
inline constexpr uint32_t kCreateClientData = 0x38;
inline constexpr uint32_t kAddToClientDataDefinition = 0x39;
inline constexpr uint32_t kClearClientDataDefinition = 0x3A;
inline constexpr uint32_t kRequestClientData = 0x3B;
}  // namespace call

namespace record {
inline constexpr uint32_t kException = 1;
inline constexpr uint32_t kOpen = 2;
inline constexpr uint32_t kQuit = 3;
inline constexpr uint32_t kEvent = 4;
inline constexpr uint32_t kSystemState = 15;
inline constexpr uint32_t kClientData = 16;
}  // namespace record

namespace exception {
inline constexpr uint32_t kError = 1;
inline constexpr uint32_t kSizeMismatch = 2;
inline constexpr uint32_t kUnrecognizedId = 3;
inline constexpr uint32_t kUnopened = 4;
inline constexpr uint32_t kVersionMismatch = 5;
inline constexpr uint32_t kNameUnrecognized = 7;
inline constexpr uint32_t kEventIdDuplicate = 9;
inline constexpr uint32_t kInvalidDataSize = 19;
inline constexpr uint32_t kInvalidEnum = 27;
inline constexpr uint32_t kDuplicateId = 29;
}  // namespace exception

// One call taken apart: its header and a cursor over its fields. Reads past
// the end fail (and keep failing) instead of reading anything.
class CallReader {
public:
    // The packet must be whole (its size field equal to bytes.size()).
    explicit CallReader(const std::vector<uint8_t>& bytes);

    uint32_t protocol() const { return protocol_; }
    uint32_t type() const { return type_; }
    uint32_t send_id() const { return send_id_; }

    std::optional<uint32_t> U32();
    std::optional<float> F32();
    // A fixed-width text field; the text ends at its first 0 byte.
    std::optional<std::string> Text(std::size_t width);
    bool Skip(std::size_t count);

private:
    const std::vector<uint8_t>& bytes_;
    std::size_t at_ = kCallHeader;
    uint32_t protocol_ = 0;
    uint32_t type_ = 0;
    uint32_t send_id_ = 0;
};

// One record under construction.
class RecordWriter {
public:
    RecordWriter(uint32_t protocol, uint32_t id);
    RecordWriter& U32(uint32_t value);
    RecordWriter& F32(float value);
    RecordWriter& Text(std::string_view text, std::size_t width);
    RecordWriter& Bytes(const std::vector<uint8_t>& data);
    // The record with its size filled in.
    std::string Finish() const;

private:
    std::string bytes_;
};

uint32_t LittleU32(const uint8_t* at);

}  // namespace velt::simulator
