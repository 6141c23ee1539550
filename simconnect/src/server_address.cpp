/*
 * Finds the simulator's host, port and address family. The SIMCONNECT_ADDRESS environment variable
 * is parsed as HOST:PORT. Failing that, SimConnect.cfg files are read as profiles, first in the
 * settings folder and then in the working folder. Each source that exists but is unusable adds to
 * a problem text, so the caller can report everything that was looked at.
 */
#include "server_address.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/folders.h"
#include "platform/profile_file.h"

namespace velt::simconnect {

namespace {

bool ValidPort(std::string_view port) {
    // Allowing at most five digits keeps strtol far from overflow; the range check then rejects 0
    // and 65536 to 99999.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos) {
        return false;
    }
    const long value = std::strtol(std::string(port).c_str(), nullptr, 10);
    return value > 0 && value <= 65535;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<int> FamilyOf(const std::string& protocol) {
    // Only ASCII capitals are lowered, so IPv4, ipv4 and IPV4 all match.
    std::string lower;
    for (const char c : protocol) {
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (lower == "ipv4") {
        return AF_INET;
    }
    if (lower == "ipv6") {
        return AF_INET6;
    }
    return std::nullopt;
}

std::string SettingsFolder() {
    const auto app_data = platform::AppDataFolder();
    // Empty when the app data folder cannot be found. FindServerAddress then skips that candidate
    // and names the folder generically in its message.
    return app_data.ok() ? app_data.path + "/Quillmark Limited/VELT-CDU" : "";
}

}  // namespace

std::optional<ServerAddress> ParseHostPort(std::string_view text) {
    ServerAddress address;
    // Example: for "[::1]:500", "]:" is found at 4, giving host "::1" and port "500". A bracketed
    // address without a port is refused.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == text.npos) {
            return std::nullopt;
        }
        address.host = text.substr(1, close - 1);
        address.port = text.substr(close + 2);
    } else {
        // The last colon splits the text, so "::1:500" gives host "::1" and port "500", and
        // "host:80" works too. The family stays 0 for any parsed text.
        const auto colon = text.rfind(':');
        if (colon == text.npos) {
            return std::nullopt;
        }
        address.host = text.substr(0, colon);
        address.port = text.substr(colon + 1);
    }
    if (address.host.empty() || !ValidPort(address.port)) {
        return std::nullopt;
    }
    return address;
}

std::optional<ServerAddress> ReadConfigFile(const std::string& path, uint32_t config_index,
                                            std::string& problem) {
    // A missing or non-regular file yields none with no problem set, so the search moves on
    // quietly.
    if (!IsRegularFile(path)) {
        return std::nullopt;
    }
    std::string section = "SimConnect." + std::to_string(config_index);
    // Only index 0 falls back to the plain [SimConnect] section, and only when [SimConnect.0] has
    // no Address.
    if (platform::ReadProfileString(path, section, "Address", "").empty() && config_index == 0) {
        section = "SimConnect";
    }
    ServerAddress address;
    address.host = platform::ReadProfileString(path, section, "Address", "");
    address.port = platform::ReadProfileString(path, section, "Port", "");
    // Protocol defaults to IPv4 when the key is absent.
    const std::string protocol = platform::ReadProfileString(path, section, "Protocol", "IPv4");
    const auto family = FamilyOf(protocol);
    // Address and Port are judged before Protocol, so a file wrong in both reports the missing
    // address.
    if (address.host.empty() || !ValidPort(address.port)) {
        problem = path + " has no Address and Port (1 to 65535) in [" + section + "]";
        return std::nullopt;
    }
    if (!family) {
        problem = path + ": Protocol=" + protocol + " is not supported here; use IPv4 or IPv6";
        return std::nullopt;
    }
    address.family = *family;
    address.source = path + " [" + section + "]";
    return address;
}

std::optional<ServerAddress> FindServerAddress(uint32_t config_index, std::string& problem) {
    // A set, non-empty variable decides alone: if it does not parse, the config files are not
    // tried.
    if (const char* value = std::getenv("SIMCONNECT_ADDRESS"); value != nullptr && *value != 0) {
        auto address = ParseHostPort(value);
        if (!address) {
            problem = std::string("SIMCONNECT_ADDRESS=") + value + " is not HOST:PORT";
            return std::nullopt;
        }
        address->source = "SIMCONNECT_ADDRESS";
        return address;
    }
    std::string problems;
    const std::string folder = SettingsFolder();
    // The settings-folder candidate is an empty string when that folder is unknown and is skipped.
    // The first file yielding an address wins.
    for (const std::string& candidate :
         {folder.empty() ? std::string() : folder + "/SimConnect.cfg",
          std::string("SimConnect.cfg")}) {
        if (candidate.empty()) {
            continue;
        }
        std::string file_problem;
        if (auto address = ReadConfigFile(candidate, config_index, file_problem)) {
            return address;
        }
        if (!file_problem.empty()) {
            problems += file_problem + "; ";
        }
    }
    // Problems from the files already read lead the message, each ended by "; ".
    problem = problems +
              "no simulator address: set SIMCONNECT_ADDRESS=HOST:PORT or write a "
              "SimConnect.cfg ([SimConnect] Protocol=IPv4, Address, Port) into " +
              (folder.empty() ? std::string("the settings folder") : folder) +
              " or the working folder";
    return std::nullopt;
}

}  // namespace velt::simconnect
