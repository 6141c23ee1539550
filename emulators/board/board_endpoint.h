#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "event_loop.h"
#include "platform/unique_fd.h"
#include "report.h"

namespace velt::vboard {

// What the descriptor tells the host about a board.
struct BoardIdentity {
    std::string serial;  // eight upper-case hexadecimal digits
    uint16_t vendor_id = 0x07C0;
    uint16_t product_id = 0x03EA;
    uint16_t version = 0x1030;
};

// A board's presence in the board folder: the descriptor SERIAL.board and
// one SOCK_SEQPACKET listener per pipe (SERIAL.pipe0, SERIAL.pipe1), each
// packet one report with the report id in byte 0. A host may hold any number
// of connections per pipe; every input report goes to each connection of
// pipe 1. Reports a host writes are handed to the report handler.
class BoardEndpoint {
public:
    using ReportHandler = std::function<void(int pipe, std::span<const uint8_t> report)>;

    // Input reports kept per connection for a host that does not read, as
    // many as the host's driver buffers; older ones are dropped.
    static constexpr std::size_t kMaxPendingReports = 128;

    BoardEndpoint(EventLoop& loop, std::string dir, BoardIdentity identity,
                  ReportHandler on_report);
    ~BoardEndpoint();
    BoardEndpoint(const BoardEndpoint&) = delete;
    BoardEndpoint& operator=(const BoardEndpoint&) = delete;

    // Removes files of this serial number left by a run that was killed.
    // Empty on success; otherwise why the board cannot start (another
    // process answers on its sockets), and nothing was removed.
    std::string ClearStaleFiles();

    // Plugs the board in: listens on both pipes, then writes the descriptor
    // under a temporary name and renames it, so a host never sees a board
    // whose sockets are not there yet. Empty on success, else the reason
    // (and nothing is left behind).
    std::string Open();
    // Unplugs: removes the descriptor first, then closes every connection
    // (hosts see end of file and failing writes) and the listeners.
    void Close();
    bool IsOpen() const { return open_; }

    void Send(const InputReport& report);

    const BoardIdentity& Identity() const { return identity_; }
    std::string DescriptorPath() const;
    std::string DescriptorText() const;

private:
    struct Connection {
        platform::UniqueFd fd;
        EventLoop::Token token = 0;
        std::deque<InputReport> pending;
        bool broken = false;  // a send failed; its hang-up event will drop it
        bool watching_output = false;
    };
    struct Pipe {
        std::string file_name;
        platform::UniqueFd listener;
        EventLoop::Token token = 0;
        std::map<EventLoop::Token, std::unique_ptr<Connection>> connections;
    };

    std::string PathOf(const std::string& file_name) const { return dir_ + "/" + file_name; }
    std::string TempDescriptorPath() const;
    std::string WriteDescriptor();
    void Accept(int pipe);
    void OnConnectionEvent(int pipe, EventLoop::Token token, uint32_t events);
    // False when the connection has ended.
    bool ReceiveReports(int pipe, Connection& connection);
    void Flush(Connection& connection);
    void WatchOutput(Connection& connection, bool on);
    void Drop(int pipe, EventLoop::Token token);

    EventLoop& loop_;
    std::string dir_;
    BoardIdentity identity_;
    ReportHandler on_report_;
    std::array<Pipe, 2> pipes_;
    bool open_ = false;
};

}  // namespace velt::vboard
