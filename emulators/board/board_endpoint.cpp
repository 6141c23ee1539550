/*
 * Serves one emulated board over Unix SOCK_SEQPACKET sockets in a board folder, driven by an
 * epoll-based EventLoop. Open creates one listener per pipe and then publishes the descriptor
 * file. Accept registers each new connection with the loop, and OnConnectionEvent flushes its
 * queued output and reads its incoming reports. Drop unregisters a connection and frees it. Send
 * queues every input report on each live pipe-1 connection, and Flush writes as much as the socket
 * takes, watching for EPOLLOUT only while data is left.
 */
#include "board_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>

#include "unix_socket.h"

namespace velt::vboard {

namespace {

constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;
// Reports taken from one connection per wake-up. One, so that busy
// connections take turns report by report, as the pipes of a real board do.
constexpr int kReportsPerWake = 1;

// 0x7C0 becomes "0x07C0"; a uint16_t never needs more than four digits, so the six characters and
// the terminator fit.
std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%04X", value);
    return text;
}

// Failures such as a missing file are ignored.
void Unlink(const std::string& path) {
    unlink(path.c_str());
}

// The socket file names a descriptor names, so that a board model of another
// make that uses other names is found too.
std::set<std::string> DescriptorPipes(const std::string& path) {
    // Only lines starting "pipe0=" or "pipe1=" with a non-empty name and no '/' count, so a name
    // cannot point outside the folder; "pipe1=AB12CD34.pipe1" adds "AB12CD34.pipe1". A missing
    // file gives an empty set.
    std::set<std::string> names;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        for (const char* key : {"pipe0=", "pipe1="}) {
            if (line.rfind(key, 0) == 0 && line.size() > 6 && line.find('/') == std::string::npos) {
                names.insert(line.substr(6));
            }
        }
    }
    return names;
}

// Retries after EINTR and continues after short writes; returns false on a write error or a write
// of zero bytes.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// recv() gives 0 both for an empty packet and at end of file; only a hang-up
// tells them apart.
bool PeerHungUp(int fd) {
    // A timeout of 0 makes poll only check the current state, never wait.
    pollfd entry{fd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

BoardEndpoint::BoardEndpoint(EventLoop& loop, std::string dir, BoardIdentity identity,
                             ReportHandler on_report)
    : loop_(loop),
      dir_(std::move(dir)),
      identity_(std::move(identity)),
      on_report_(std::move(on_report)) {
    pipes_[0].file_name = identity_.serial + ".pipe0";
    pipes_[1].file_name = identity_.serial + ".pipe1";
}

BoardEndpoint::~BoardEndpoint() {
    Close();
}

std::string BoardEndpoint::DescriptorPath() const {
    return PathOf(identity_.serial + ".board");
}

std::string BoardEndpoint::TempDescriptorPath() const {
    // A leading dot and no ".board" ending: hosts watching the folder ignore it.
    return PathOf("." + identity_.serial + ".board.tmp");
}

std::string BoardEndpoint::DescriptorText() const {
    return "vendor_id=" + Hex4(identity_.vendor_id) + "\n" +
           "product_id=" + Hex4(identity_.product_id) + "\n" +
           "version=" + Hex4(identity_.version) + "\n" + "serial=" + identity_.serial + "\n" +
           "pipe0=" + pipes_[0].file_name + "\n" + "pipe1=" + pipes_[1].file_name + "\n" +
           "pipe0_input_length=" + std::to_string(kPortReportSize) + "\n" +
           "pipe0_output_length=" + std::to_string(kPortReportSize) + "\n" +
           "pipe1_input_length=" + std::to_string(kFunctionReportSize) + "\n" +
           "pipe1_output_length=" + std::to_string(kFunctionReportSize) + "\n";
}

std::string BoardEndpoint::ClearStaleFiles() {
    std::set<std::string> sockets = DescriptorPipes(DescriptorPath());
    sockets.insert(pipes_[0].file_name);
    sockets.insert(pipes_[1].file_name);
    for (const auto& name : sockets) {
        // Names from an old descriptor and this board's own names are probed together, so a live
        // socket under either one stops the start.
        if (ProbeSocket(PathOf(name), SOCK_SEQPACKET) == SocketProbe::kLive) {
            return "board " + identity_.serial + " is already served by another process (" +
                   PathOf(name) + " answers)";
        }
    }
    Unlink(DescriptorPath());
    Unlink(TempDescriptorPath());
    for (const auto& name : sockets) {
        Unlink(PathOf(name));
    }
    return "";
}

std::string BoardEndpoint::Open() {
    if (open_) {
        return "board " + identity_.serial + " is already plugged in";
    }
    for (int pipe = 0; pipe < 2; ++pipe) {
        std::string error;
        Pipe& p = pipes_[pipe];
        // A leftover socket file at this path would make binding to it fail.
        Unlink(PathOf(p.file_name));
        p.listener = ListenUnix(PathOf(p.file_name), SOCK_SEQPACKET, error);
        if (p.listener.Valid()) {
            p.token =
                loop_.Add(p.listener.Get(), EPOLLIN, [this, pipe](uint32_t) { Accept(pipe); });
            if (p.token == 0) {
                error = "cannot watch " + PathOf(p.file_name) + ": " + std::strerror(errno);
            }
        }
        if (!error.empty()) {
            // Set first so that Close, which returns at once when not open, releases what the
            // earlier pipes set up, such as pipe 0's listener when pipe 1 fails.
            open_ = true;
            Close();
            return error;
        }
    }
    open_ = true;
    // The descriptor is written only after both listeners are watched.
    const std::string error = WriteDescriptor();
    if (!error.empty()) {
        Close();
    }
    return error;
}

std::string BoardEndpoint::WriteDescriptor() {
    const std::string temp = TempDescriptorPath();
    platform::UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.Valid() || !WriteAll(fd.Get(), DescriptorText())) {
        // errno is read before Unlink, which could change it.
        const std::string reason = std::strerror(errno);
        Unlink(temp);
        return "cannot write " + temp + ": " + reason;
    }
    // Closed before the rename. Because rename replaces the target in one step, readers see either
    // the old descriptor or the complete new one.
    fd.Reset();
    if (rename(temp.c_str(), DescriptorPath().c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        Unlink(temp);
        return "cannot rename " + temp + " to " + DescriptorPath() + ": " + reason;
    }
    return "";
}

void BoardEndpoint::Close() {
    if (!open_) {
        return;
    }
    open_ = false;
    Unlink(DescriptorPath());
    for (Pipe& p : pipes_) {
        // Every connection's token leaves the loop before clear() frees the Connection and closes
        // its socket.
        for (auto& [token, connection] : p.connections) {
            loop_.Remove(token);
        }
        p.connections.clear();
        if (p.token != 0) {
            loop_.Remove(p.token);
            p.token = 0;
        }
        if (p.listener.Valid()) {
            p.listener.Reset();
            Unlink(PathOf(p.file_name));
        }
    }
}

void BoardEndpoint::Send(const InputReport& report) {
    // Only pipe-1 connections receive input reports; pipe-0 connections are only read from.
    for (auto& [token, connection] : pipes_[1].connections) {
        if (connection->broken) {
            continue;
        }
        // Once 128 reports are queued, the oldest is dropped, so a host that never reads later
        // gets the newest 128.
        if (connection->pending.size() == kMaxPendingReports) {
            connection->pending.pop_front();
        }
        connection->pending.push_back(report);
        Flush(*connection);
    }
}

void BoardEndpoint::Accept(int pipe) {
    Pipe& p = pipes_[pipe];
    // Takes every waiting connection in one wake-up, until accept4 fails with an error other than
    // EINTR or ECONNABORTED.
    for (;;) {
        platform::UniqueFd fd(
            accept4(p.listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        Connection* raw = connection.get();
        // The loop dispatches only after this returns, so the token is set
        // by the time the handler reads it.
        raw->token = loop_.Add(raw->fd.Get(), kReadEvents, [this, pipe, raw](uint32_t events) {
            OnConnectionEvent(pipe, raw->token, events);
        });
        // When the token is 0, the loop did not take the connection; it is then freed and its
        // socket closed at the end of this iteration.
        if (raw->token != 0) {
            p.connections[raw->token] = std::move(connection);
        }
    }
}

void BoardEndpoint::OnConnectionEvent(int pipe, EventLoop::Token token, uint32_t events) {
    // An event for a token no longer in the map, because its connection was dropped, is ignored.
    const auto it = pipes_[pipe].connections.find(token);
    if (it == pipes_[pipe].connections.end()) {
        return;
    }
    Connection& connection = *it->second;
    // Flushing comes before reading, because reading may drop the connection.
    if ((events & EPOLLOUT) != 0) {
        Flush(connection);
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0 &&
        !ReceiveReports(pipe, connection)) {
        Drop(pipe, token);
    }
}

bool BoardEndpoint::ReceiveReports(int pipe, Connection& connection) {
    for (int i = 0; i < kReportsPerWake; ++i) {
        // Longer than any report, so that an oversized packet shows as
        // truncated and is ignored rather than cut to size.
        uint8_t buffer[64];
        iovec vector{buffer, sizeof(buffer)};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        const ssize_t n = recvmsg(connection.fd.Get(), &message, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                // The retry uses up one of the kReportsPerWake turns, so with one turn the next
                // read waits for the next wake-up.
                continue;
            }
            // Nothing left to read keeps the connection; any other error ends it.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) {
            if (PeerHungUp(connection.fd.Get())) {
                return false;
            }
            // An empty packet without a hang-up is skipped and also counts as a turn.
            continue;
        }
        // A 70-byte packet fills the 64 bytes and sets MSG_TRUNC, so it never reaches the handler.
        if ((message.msg_flags & MSG_TRUNC) == 0) {
            on_report_(pipe, std::span<const uint8_t>(buffer, static_cast<std::size_t>(n)));
        }
        if (!open_) {
            return true;  // the handler unplugged the board; nothing is left to read from
        }
    }
    return true;
}

void BoardEndpoint::Flush(Connection& connection) {
    while (!connection.pending.empty()) {
        const InputReport& report = connection.pending.front();
        const ssize_t n =
            send(connection.fd.Get(), report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The socket is full, so the rest stays queued and EPOLLOUT is watched; that event calls
        // Flush again through OnConnectionEvent.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WatchOutput(connection, true);
            return;
        }
        if (n < 0) {
            connection.broken = true;
            connection.pending.clear();
            break;
        }
        connection.pending.pop_front();
    }
    // Reached with an empty queue or a broken connection; output watching stops so a writable
    // socket does not keep waking the loop.
    WatchOutput(connection, false);
}

void BoardEndpoint::WatchOutput(Connection& connection, bool on) {
    if (connection.watching_output != on) {
        connection.watching_output = on;
        // The loop is changed only when the wanted events actually differ.
        loop_.Modify(connection.token, on ? kReadEvents | EPOLLOUT : kReadEvents);
    }
}

void BoardEndpoint::Drop(int pipe, EventLoop::Token token) {
    // Removed from the loop before erase frees the Connection and closes its socket.
    loop_.Remove(token);
    pipes_[pipe].connections.erase(token);
}

}  // namespace velt::vboard
