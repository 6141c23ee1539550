/*
 * The TCP front end for Simulator. Listen resolves the host and port and binds the first address
 * that works. Accept takes every pending connection and registers each with the loop and with
 * Simulator under a fresh session id. OnEvent passes the bytes it reads to Simulator::Receive, and
 * Flush writes each session's Output string, watching EPOLLOUT while bytes remain. A connection is
 * dropped for any of these: failed or zero read, broken framing, failed send, or too much pending
 * output.
 */
#include "sim_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace velt::simulator {

namespace {

// EPOLLRDHUP makes a peer's close wake the read path, which then reads 0 and drops the connection.
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

std::string BoundAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    char host[NI_MAXHOST] = {};
    char port[NI_MAXSERV] = {};
    getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof(host), port,
                sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV);
    const bool v6 = address.ss_family == AF_INET6;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + port;
}

platform::UniqueFd ListenOn(const addrinfo& info, std::string& error) {
    platform::UniqueFd fd(
        socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol));
    const int on = 1;
    // SO_REUSEADDR lets a restart bind a port still held in TIME_WAIT; `error` gets errno's text
    // from whichever step failed.
    if (!fd.Valid() || setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        bind(fd.Get(), info.ai_addr, info.ai_addrlen) != 0 || listen(fd.Get(), 16) != 0) {
        error = std::strerror(errno);
        return {};
    }
    return fd;
}

}  // namespace

SimServer::SimServer(vboard::EventLoop& loop, Simulator& simulator)
    : loop_(loop), simulator_(simulator) {}

SimServer::~SimServer() {
    for (const auto& [id, connection] : connections_) {
        loop_.Remove(connection->token);
        simulator_.Disconnect(id);
    }
    if (listener_token_ != 0) {
        loop_.Remove(listener_token_);
    }
}

std::string SimServer::Listen(const std::string& host, const std::string& port,
                              std::string& bound) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        return "cannot listen on " + host + ":" + port + ": " + gai_strerror(status);
    }
    std::string error;
    // Each resolved address is tried until one listens; when none does, `error` holds the last
    // failure.
    for (const addrinfo* info = found; info != nullptr && !listener_.Valid();
         info = info->ai_next) {
        listener_ = ListenOn(*info, error);
    }
    freeaddrinfo(found);
    if (!listener_.Valid()) {
        return "cannot listen on " + host + ":" + port + ": " + error;
    }
    // A token of 0 means the loop could not watch the socket.
    listener_token_ = loop_.Add(listener_.Get(), EPOLLIN, [this](uint32_t) { Accept(); });
    if (listener_token_ == 0) {
        return std::string("cannot watch the listening socket: ") + std::strerror(errno);
    }
    bound = BoundAddress(listener_.Get());
    return "";
}

void SimServer::Accept() {
    // One readiness can hold several pending connections, so accepting goes on until accept4 fails
    // with anything other than EINTR or ECONNABORTED, such as EAGAIN.
    for (;;) {
        platform::UniqueFd fd(
            accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        const int on = 1;
        // TCP_NODELAY sends small records without Nagle's delay; a failure here is ignored.
        setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        const Simulator::SessionId id = next_id_++;
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        connection->token = loop_.Add(connection->fd.Get(), kReadEvents,
                                      [this, id](uint32_t events) { OnEvent(id, events); });
        // When the loop cannot watch the socket, continue drops the Connection and closes its fd;
        // Simulator never hears of the id, which stays used up.
        if (connection->token == 0) {
            continue;
        }
        simulator_.Connect(id);
        connections_[id] = std::move(connection);
    }
}

void SimServer::OnEvent(Simulator::SessionId id, uint32_t events) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    Connection& connection = *it->second;
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        uint8_t buffer[65536];
        const ssize_t n = read(connection.fd.Get(), buffer, sizeof(buffer));
        // Nothing can be read yet, so the event returns without flushing.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // A read of 0 is the peer closing; only a framing failure is logged before the drop.
        if (n <= 0 || !simulator_.Receive(id, buffer, static_cast<std::size_t>(n))) {
            if (n > 0) {
                std::fprintf(stderr, "velt-simulator: dropped client %llu: broken packet framing\n",
                             static_cast<unsigned long long>(id));
            }
            Drop(id);
            return;
        }
    }
    // Every connection is flushed, not only this one, so output that Receive queued for any
    // session goes out.
    FlushAll();
}

void SimServer::FlushAll() {
    // Failures are dropped after the loop, because Drop erases from connections_ and would break
    // the iteration.
    std::vector<Simulator::SessionId> failed;
    for (auto& [id, connection] : connections_) {
        if (!Flush(id, *connection)) {
            failed.push_back(id);
        }
    }
    for (const auto id : failed) {
        Drop(id);
    }
}

bool SimServer::Flush(Simulator::SessionId id, Connection& connection) {
    std::string& output = simulator_.Output(id);
    while (!output.empty()) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE instead of raising SIGPIPE.
        const ssize_t n = send(connection.fd.Get(), output.data(), output.size(), MSG_NOSIGNAL);
        if (n > 0) {
            output.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        return false;
    }
    // This is checked after the socket has taken what it will; a backlog above kMaxPendingOutput
    // drops the client instead of growing without bound.
    if (output.size() > kMaxPendingOutput) {
        return false;
    }
    const bool writing = !output.empty();
    // The loop is changed only when writing flips, so EPOLLOUT is watched exactly while output is
    // pending.
    if (writing != connection.writing) {
        connection.writing = writing;
        loop_.Modify(connection.token, kReadEvents | (writing ? uint32_t{EPOLLOUT} : 0u));
    }
    return true;
}

void SimServer::DropAll() {
    // The ids are copied first because Drop erases entries from the map being walked.
    std::vector<Simulator::SessionId> ids;
    for (const auto& [id, connection] : connections_) {
        ids.push_back(id);
    }
    for (const auto id : ids) {
        Drop(id);
    }
}

void SimServer::Drop(Simulator::SessionId id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    loop_.Remove(it->second->token);
    connections_.erase(it);
    // The Simulator session ends only after the loop watch and the connection are gone.
    simulator_.Disconnect(id);
}

}  // namespace velt::simulator
