#pragma once

// The client data definitions a client has made, so that a client data
// record can be checked to hold everything its definition asks for.

#include <cstdint>
#include <map>
#include <optional>

namespace velt::simconnect {

class ClientDataDefinitions {
public:
    // size_or_type: bytes, or one of the negative type codes; offset may be
    // "auto" (right after the definition's last entry).
    void Add(uint32_t define_id, uint32_t offset, uint32_t size_or_type);
    void Clear(uint32_t define_id);
    // Bytes from the area's start to the end of the definition's last entry;
    // none for a definition never made.
    std::optional<uint64_t> Size(uint32_t define_id) const;

private:
    std::map<uint32_t, uint64_t> ends_;
};

}  // namespace velt::simconnect
