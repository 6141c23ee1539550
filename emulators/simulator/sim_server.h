#pragma once

// The simulator's TCP side: accepts clients, feeds their bytes to the
// Simulator and sends what it answers.

#include <map>
#include <memory>
#include <string>

#include "event_loop.h"
#include "platform/unique_fd.h"
#include "simulator.h"

namespace velt::simulator {

class SimServer {
public:
    // A client that leaves this much unread is dropped.
    static constexpr std::size_t kMaxPendingOutput = 8u << 20;

    SimServer(vboard::EventLoop& loop, Simulator& simulator);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Listens on HOST and PORT (0: a free one). Empty on success, else why
    // not; `bound` is then "HOST:PORT" with the real port.
    std::string Listen(const std::string& host, const std::string& port, std::string& bound);
    // Sends what the simulator has for every client.
    void FlushAll();
    // Breaks every connection at once, as a crashed simulator would.
    void DropAll();

private:
    struct Connection {
        platform::UniqueFd fd;
        vboard::EventLoop::Token token = 0;
        bool writing = false;  // watching for room to send
    };

    void Accept();
    void OnEvent(Simulator::SessionId id, uint32_t events);
    // False when the connection failed or fell too far behind.
    bool Flush(Simulator::SessionId id, Connection& connection);
    void Drop(Simulator::SessionId id);

    vboard::EventLoop& loop_;
    Simulator& simulator_;
    platform::UniqueFd listener_;
    vboard::EventLoop::Token listener_token_ = 0;
    std::map<Simulator::SessionId, std::unique_ptr<Connection>> connections_;
    Simulator::SessionId next_id_ = 1;
};

}  // namespace velt::simulator
