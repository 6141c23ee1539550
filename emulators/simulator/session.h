#pragma once

// What the simulator keeps for one client connection.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velt::simulator {

struct DefinitionEntry {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct ClientDataRequest {
    uint32_t client_data_id = 0;
    uint32_t define_id = 0;
    uint32_t period = 0;
    uint32_t flags = 0;
    // What this request got last; none before its first delivery.
    std::optional<std::vector<uint8_t>> last_sent;
    std::chrono::steady_clock::time_point next_due{};
};

struct Session {
    bool opened = false;
    uint32_t protocol = 4;
    std::string name;
    std::vector<uint8_t> input;                         // bytes of a call not yet complete
    std::string output;                                 // records not yet sent
    std::map<uint32_t, std::string> mapped_events;      // client event id → sim event name
    std::map<uint32_t, std::string> subscriptions;      // client event id → system event name
    std::map<uint32_t, std::string> client_data_names;  // client data id → area name
    std::map<uint32_t, std::vector<DefinitionEntry>> definitions;
    std::map<uint32_t, ClientDataRequest> requests;  // by request id
};

}  // namespace velt::simulator
