#pragma once

// Where the simulator listens: SIMCONNECT_ADDRESS, else SimConnect.cfg in
// the settings folder, then in the working folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velt::simconnect {

struct ServerAddress {
    std::string host;
    std::string port;
    int family = 0;      // AF_UNSPEC, AF_INET or AF_INET6
    std::string source;  // where it was set, for the log
};

// "HOST:PORT", "[IPV6]:PORT", or a bare IPv6 address with the port after
// its last colon. None when the text is not of that form.
std::optional<ServerAddress> ParseHostPort(std::string_view text);

// The address from the [SimConnect.N] section of the file at `path`
// (N = config_index), else from [SimConnect] for index 0. None when the
// file or its keys are missing or hold no usable address; `problem` then
// says why when the file exists.
std::optional<ServerAddress> ReadConfigFile(const std::string& path, uint32_t config_index,
                                            std::string& problem);

// SIMCONNECT_ADDRESS, then <settings folder>/SimConnect.cfg, then
// ./SimConnect.cfg. None with `problem` saying what was looked at.
std::optional<ServerAddress> FindServerAddress(uint32_t config_index, std::string& problem);

}  // namespace velt::simconnect
