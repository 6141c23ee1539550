#pragma once

// The TCP side: connecting within a deadline, sending whole packets and
// reading what has arrived, all on a non-blocking socket.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"
#include "server_address.h"

namespace velt::simconnect {

using Deadline = std::chrono::steady_clock::time_point;

// A connected non-blocking socket (TCP_NODELAY: every call goes out at
// once), trying each address the host resolves to until the deadline.
// Invalid with `error` set when none answers.
platform::UniqueFd ConnectTcp(const ServerAddress& address, Deadline deadline, std::string& error);

// Sends all of it, waiting up to `timeout` for room; false when the
// connection failed or stayed full that long.
bool SendAll(int fd, const uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);

enum class ReadResult { kData, kNothing, kClosed };
// Reads what has arrived, up to `capacity` bytes, without waiting.
ReadResult ReadSome(int fd, uint8_t* buffer, std::size_t capacity, std::size_t& got);

// Waits until `fd` can be read or the deadline passes; false on timeout.
bool WaitReadable(int fd, Deadline deadline);

}  // namespace velt::simconnect
