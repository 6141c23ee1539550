#pragma once

// The bytes of each call we send: the call header, then the call's fields
// in the order the protocol lays them out.

#include <cstdint>
#include <string_view>
#include <vector>

#include "wire.h"

namespace velt::simconnect {

// One call under construction. Text goes into fixed-width fields, cut so
// that a 0 byte always ends it.
class CallPacket {
public:
    explicit CallPacket(CallType type);

    CallPacket& U32(uint32_t value);
    CallPacket& F32(float value);
    CallPacket& Text(std::string_view text, std::size_t width);
    CallPacket& Bytes(const void* data, std::size_t size);

    CallType type() const { return type_; }
    // The finished packet: size and send id filled in.
    std::vector<uint8_t> Finish(uint32_t send_id) const;

private:
    CallType type_;
    std::vector<uint8_t> bytes_;
};

CallPacket OpenCall(std::string_view name);
CallPacket MapClientEventToSimEventCall(uint32_t event_id, std::string_view event_name);
CallPacket TransmitClientEventCall(uint32_t object_id, uint32_t event_id, uint32_t data,
                                   uint32_t group_id, uint32_t flags);
CallPacket SubscribeToSystemEventCall(uint32_t event_id, std::string_view event_name);
CallPacket UnsubscribeFromSystemEventCall(uint32_t event_id);
CallPacket RequestSystemStateCall(uint32_t request_id, std::string_view state);
CallPacket MapClientDataNameToIdCall(std::string_view name, uint32_t client_data_id);
CallPacket AddToClientDataDefinitionCall(uint32_t define_id, uint32_t offset, uint32_t size_or_type,
                                         float epsilon, uint32_t datum_id);
CallPacket ClearClientDataDefinitionCall(uint32_t define_id);
CallPacket ClearDataDefinitionCall(uint32_t define_id);
CallPacket RequestClientDataCall(uint32_t client_data_id, uint32_t request_id, uint32_t define_id,
                                 uint32_t period, uint32_t flags, uint32_t origin,
                                 uint32_t interval, uint32_t limit);

}  // namespace velt::simconnect
