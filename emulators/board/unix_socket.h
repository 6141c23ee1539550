#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace velt::vboard {

// A non-blocking socket of `type` (SOCK_SEQPACKET or SOCK_STREAM) listening
// at `path`; invalid with `error` set when that fails.
platform::UniqueFd ListenUnix(const std::string& path, int type, std::string& error);

// A blocking connection to the socket at `path`; invalid with errno set when
// that fails.
platform::UniqueFd ConnectUnix(const std::string& path, int type);

// What is at a socket path left by an earlier run.
enum class SocketProbe {
    kAbsent,  // nothing there
    kStale,   // a file nobody answers on
    kLive,    // somebody accepts connections
};
SocketProbe ProbeSocket(const std::string& path, int type);

}  // namespace velt::vboard
