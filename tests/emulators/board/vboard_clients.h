#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velt::vboard::test {

// A host's connection to one pipe of a board.
class HostPipe {
public:
    explicit HostPipe(const std::filesystem::path& socket);

    bool Connected() const { return fd_.Valid(); }
    // True when the whole report went out as one packet.
    bool Send(const std::vector<uint8_t>& report);
    // The next report; nothing when none came within `timeout_ms`, or at end of file.
    std::optional<std::vector<uint8_t>> Receive(int timeout_ms = 5000);
    // True when the board closed the connection within `timeout_ms`, after
    // any reports still queued.
    bool SeesEndOfFile(int timeout_ms = 5000);

private:
    platform::UniqueFd fd_;
};

}  // namespace velt::vboard::test
