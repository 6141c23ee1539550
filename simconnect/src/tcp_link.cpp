/*
 * Opens, writes and reads the simulator's TCP connection using non-blocking sockets and poll.
 * ConnectTcp resolves the host and tries each address in turn through ConnectOne, all under one
 * deadline. SendAll writes a whole buffer, waiting for room whenever the socket is full. ReadSome
 * and WaitReadable let the caller drain what has arrived and wait for more. Every wait turns its
 * deadline into a poll timeout through MillisecondsUntil.
 */
#include "tcp_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace velt::simconnect {

namespace {

int MillisecondsUntil(Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives 0, so poll returns at once instead of blocking.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool WaitFor(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int n = poll(&entry, 1, timeout_ms);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Returns false on timeout as well as on a poll error.
        return n > 0;
    }
}

platform::UniqueFd ConnectOne(const addrinfo& info, Deadline deadline, std::string& error) {
    platform::UniqueFd fd(
        socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol));
    if (!fd.Valid()) {
        error = std::strerror(errno);
        return {};
    }
    // On a non-blocking socket a pending connect reports EINPROGRESS. The socket turning writable
    // then marks the outcome, which SO_ERROR reveals.
    if (connect(fd.Get(), info.ai_addr, info.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            return {};
        }
        if (!WaitFor(fd.Get(), POLLOUT, MillisecondsUntil(deadline))) {
            error = "no answer in time";
            return {};
        }
        int failure = 0;
        socklen_t length = sizeof(failure);
        getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &failure, &length);
        if (failure != 0) {
            error = std::strerror(failure);
            return {};
        }
    }
    const int on = 1;
    // Small calls are sent at once rather than held back by Nagle's algorithm.
    setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return fd;
}

}  // namespace

platform::UniqueFd ConnectTcp(const ServerAddress& address, Deadline deadline, std::string& error) {
    addrinfo hints{};
    // A family of 0, as ParseHostPort leaves it, lets the resolver return both IPv4 and IPv6
    // addresses.
    hints.ai_family = address.family;
    // No AI_ADDRCONFIG: it hides ::1 on a host whose only IPv6 address is
    // the loopback one.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
    if (status != 0) {
        error = "cannot resolve " + address.host + ": " + gai_strerror(status);
        return {};
    }
    platform::UniqueFd fd;
    // Stops at the first address that connects. When none does, error holds the failure of the
    // last one tried, and the host and port are put in front of it below.
    for (const addrinfo* info = found; info != nullptr && !fd.Valid(); info = info->ai_next) {
        fd = ConnectOne(*info, deadline, error);
    }
    freeaddrinfo(found);
    if (!fd.Valid()) {
        error = address.host + " port " + address.port + ": " + error;
    }
    return fd;
}

bool SendAll(int fd, const uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) {
    // One deadline covers the whole buffer, so all the waits together stay within the timeout.
    const Deadline deadline = std::chrono::steady_clock::now() + timeout;
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            WaitFor(fd, POLLOUT, MillisecondsUntil(deadline))) {
            continue;
        }
        // A zero return, any other error, or no room before the deadline all end in failure.
        return false;
    }
    return true;
}

ReadResult ReadSome(int fd, uint8_t* buffer, std::size_t capacity, std::size_t& got) {
    got = 0;
    for (;;) {
        const ssize_t n = recv(fd, buffer, capacity, 0);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return ReadResult::kData;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return ReadResult::kNothing;
        }
        // recv returning 0 means the peer closed the connection; that and every other error are
        // reported as kClosed.
        return ReadResult::kClosed;
    }
}

bool WaitReadable(int fd, Deadline deadline) {
    return WaitFor(fd, POLLIN, MillisecondsUntil(deadline));
}

}  // namespace velt::simconnect
