#pragma once

// A stand-in simulator for the client's tests: it answers the open, then
// sends exactly the bytes a test scripts (well-formed or not) and records
// every packet the client sends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/owned_thread.h"
#include "platform/unique_fd.h"

namespace velt::test {

// A record as a simulator sends it: size, protocol 4, id, then `fields`.
std::string SimRecord(uint32_t id, const std::string& fields);
std::string Le32(uint32_t value);
// The answer to an open, with the application name "scripted".
std::string OpenRecord();

class ScriptedServer {
public:
    struct Script {
        bool answer_open = true;
        std::string after_open;    // sent right after the answer to the open
        bool close_after = false;  // then the connection is closed
        std::string open_answer;   // instead of an open record, when not empty
    };

    // Listens on `host` (127.0.0.1 or ::1) at a free port.
    ScriptedServer(const std::string& host, Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool Listening() const { return listener_.Valid(); }
    // "HOST:PORT" as SIMCONNECT_ADDRESS takes it.
    const std::string& Address() const { return address_; }
    // Packets received so far, once at least `count` arrived or the limit ran out.
    std::vector<std::vector<uint8_t>> WaitForPackets(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    void Serve(platform::Event& stop);
    // Reads and answers one connection until it ends or a stop.
    void ServeConnection(platform::UniqueFd& connection, platform::Event& stop);
    void Answer(int fd, const std::vector<uint8_t>& packet, bool& close);

    Script script_;
    platform::UniqueFd listener_;
    std::string address_;
    std::mutex packets_lock_;  // guards packets_
    std::condition_variable packets_cv_;
    std::vector<std::vector<uint8_t>> packets_;
    platform::OwnedThread thread_;  // last: it goes first
};

}  // namespace velt::test
