/*
 * Builds the bytes of each outgoing call. A CallPacket starts as a zeroed header holding the
 * protocol version and the marked call type. Each builder function then appends that call's fields
 * in protocol order through the chaining U32, F32, Text and Bytes methods. Finish stamps the size
 * and send id into a copy. Integers go out little-endian on any host, because PutU32 writes byte
 * by byte.
 */
#include "call_packets.h"

#include <cstring>

namespace velt::simconnect {

namespace {

// Writes the least significant byte first: 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

// The size at offset 0 and the send id at offset 12 stay zero until Finish fills them in.
CallPacket::CallPacket(CallType type) : type_(type), bytes_(kCallHeaderSize, 0) {
    PutU32(bytes_.data() + 4, kProtocolVersion);
    PutU32(bytes_.data() + 8, kCallTypeMark | static_cast<uint32_t>(type));
}

CallPacket& CallPacket::U32(uint32_t value) {
    uint8_t field[4];
    PutU32(field, value);
    return Bytes(field, sizeof(field));
}

// Sends the float's raw bit pattern as a little-endian word; an IEEE-754 1.0f (0x3F800000) goes
// out as 00 00 80 3F.
CallPacket& CallPacket::F32(float value) {
    uint32_t bits = 0;
    static_assert(sizeof(bits) == sizeof(value));
    std::memcpy(&bits, &value, sizeof(bits));
    return U32(bits);
}

// Always writes exactly width bytes. With width 256, a 10-character text gives 10 bytes and 246
// zeros; a 300-character text is cut to 255 bytes and 1 zero.
CallPacket& CallPacket::Text(std::string_view text, std::size_t width) {
    const std::size_t used = text.size() < width ? text.size() : width - 1;
    Bytes(text.data(), used);
    bytes_.insert(bytes_.end(), width - used, 0);
    return *this;
}

CallPacket& CallPacket::Bytes(const void* data, std::size_t size) {
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
    return *this;
}

// Works on a copy, so one CallPacket can be finished again with another send id. The size written
// is the whole packet, header included.
std::vector<uint8_t> CallPacket::Finish(uint32_t send_id) const {
    std::vector<uint8_t> packet = bytes_;
    PutU32(packet.data(), static_cast<uint32_t>(packet.size()));
    PutU32(packet.data() + 12, send_id);
    return packet;
}

// The simulator reads these fields by position, so their order and widths must not change, here or
// in the builders below.
CallPacket OpenCall(std::string_view name) {
    CallPacket call(CallType::kOpen);
    call.Text(name, kNameFieldSize).U32(0).Bytes(kOpenTag, sizeof(kOpenTag));
    call.U32(kClientVersionMajor).U32(kClientVersionMinor);
    call.U32(kClientBuildMajor).U32(kClientBuildMinor);
    return call;
}

CallPacket MapClientEventToSimEventCall(uint32_t event_id, std::string_view event_name) {
    CallPacket call(CallType::kMapClientEventToSimEvent);
    call.U32(event_id).Text(event_name, kNameFieldSize);
    return call;
}

CallPacket TransmitClientEventCall(uint32_t object_id, uint32_t event_id, uint32_t data,
                                   uint32_t group_id, uint32_t flags) {
    CallPacket call(CallType::kTransmitClientEvent);
    call.U32(object_id).U32(event_id).U32(data).U32(group_id).U32(flags);
    return call;
}

CallPacket SubscribeToSystemEventCall(uint32_t event_id, std::string_view event_name) {
    CallPacket call(CallType::kSubscribeToSystemEvent);
    call.U32(event_id).Text(event_name, kNameFieldSize);
    return call;
}

CallPacket UnsubscribeFromSystemEventCall(uint32_t event_id) {
    CallPacket call(CallType::kUnsubscribeFromSystemEvent);
    call.U32(event_id);
    return call;
}

CallPacket RequestSystemStateCall(uint32_t request_id, std::string_view state) {
    CallPacket call(CallType::kRequestSystemState);
    call.U32(request_id).Text(state, kNameFieldSize);
    return call;
}

// Unlike the other named calls, the name comes before the id.
CallPacket MapClientDataNameToIdCall(std::string_view name, uint32_t client_data_id) {
    CallPacket call(CallType::kMapClientDataNameToId);
    call.Text(name, kNameFieldSize).U32(client_data_id);
    return call;
}

// size_or_type may be one of the negative type codes, sent as its unsigned 32-bit value.
CallPacket AddToClientDataDefinitionCall(uint32_t define_id, uint32_t offset, uint32_t size_or_type,
                                         float epsilon, uint32_t datum_id) {
    CallPacket call(CallType::kAddToClientDataDefinition);
    call.U32(define_id).U32(offset).U32(size_or_type).F32(epsilon).U32(datum_id);
    return call;
}

CallPacket ClearClientDataDefinitionCall(uint32_t define_id) {
    CallPacket call(CallType::kClearClientDataDefinition);
    call.U32(define_id);
    return call;
}

CallPacket ClearDataDefinitionCall(uint32_t define_id) {
    CallPacket call(CallType::kClearDataDefinition);
    call.U32(define_id);
    return call;
}

CallPacket RequestClientDataCall(uint32_t client_data_id, uint32_t request_id, uint32_t define_id,
                                 uint32_t period, uint32_t flags, uint32_t origin,
                                 uint32_t interval, uint32_t limit) {
    CallPacket call(CallType::kRequestClientData);
    call.U32(client_data_id).U32(request_id).U32(define_id).U32(period).U32(flags);
    call.U32(origin).U32(interval).U32(limit);
    return call;
}

}  // namespace velt::simconnect
