/*
 * Keeps, for each client data definition id, the total bytes its entries add up to, so that
 * arriving client data can be measured against it. Add accumulates that total, Clear forgets it,
 * and Size reports it.
 */
#include "client_data_definitions.h"

#include "simconnect/simconnect.h"

namespace velt::simconnect {

namespace {

// Known type codes map to their width; any other value is taken as a byte count as it stands.
uint64_t EntrySize(uint32_t size_or_type) {
    switch (size_or_type) {
        case kSimConnectClientDataTypeInt8:
            return 1;
        case kSimConnectClientDataTypeInt16:
            return 2;
        case kSimConnectClientDataTypeInt32:
        case kSimConnectClientDataTypeFloat32:
            return 4;
        case kSimConnectClientDataTypeInt64:
        case kSimConnectClientDataTypeFloat64:
            return 8;
        default:
            return size_or_type;
    }
}

}  // namespace

void ClientDataDefinitions::Add(uint32_t define_id, uint32_t size_or_type) {
    // operator[] starts an unseen id at zero, so adding an Int32 and then an 8-byte entry gives
    // 12.
    sizes_[define_id] += EntrySize(size_or_type);
}

void ClientDataDefinitions::Clear(uint32_t define_id) {
    sizes_.erase(define_id);
}

std::optional<uint64_t> ClientDataDefinitions::Size(uint32_t define_id) const {
    const auto it = sizes_.find(define_id);
    if (it == sizes_.end()) {
        return std::nullopt;
    }
    return it->second;
}

}  // namespace velt::simconnect
