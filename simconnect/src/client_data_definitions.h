#pragma once

// The client data definitions a client has made, so that a client data
// record can be checked to hold everything its definition asks for.

#include <cstdint>
#include <map>
#include <optional>

namespace velt::simconnect {

class ClientDataDefinitions {
public:
    // size_or_type: bytes, or one of the negative type codes. Where in the
    // area an entry lies does not matter here: its bytes arrive packed,
    // entry after entry.
    void Add(uint32_t define_id, uint32_t size_or_type);
    void Clear(uint32_t define_id);
    // Bytes of data one delivery of the definition carries; none for a
    // definition never made.
    std::optional<uint64_t> Size(uint32_t define_id) const;

private:
    std::map<uint32_t, uint64_t> sizes_;
};

}  // namespace velt::simconnect
