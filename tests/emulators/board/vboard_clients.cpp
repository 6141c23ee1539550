#include "vboard_clients.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unix_socket.h"

namespace velt::vboard::test {

namespace {

bool WaitReadable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
        result = poll(&entry, 1, timeout_ms);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// Appends what `fd` has now; false at end of file or error.
bool ReadSome(int fd, std::string& buffer) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> TakeLine(std::string& buffer) {
    const auto newline = buffer.find('\n');
    if (newline == std::string::npos) {
        return std::nullopt;
    }
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    return line;
}

std::optional<std::string> ReadLineFrom(int fd, std::string& buffer, int timeout_ms) {
    for (;;) {
        if (auto line = TakeLine(buffer)) {
            return line;
        }
        if (fd < 0 || !WaitReadable(fd, timeout_ms) || !ReadSome(fd, buffer)) {
            return std::nullopt;
        }
    }
}

}  // namespace

HostPipe::HostPipe(const std::filesystem::path& socket)
    : fd_(ConnectUnix(socket.string(), SOCK_SEQPACKET)) {}

bool HostPipe::Send(const std::vector<uint8_t>& report) {
    return fd_.Valid() && send(fd_.Get(), report.data(), report.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(report.size());
}

std::optional<std::vector<uint8_t>> HostPipe::Receive(int timeout_ms) {
    if (!fd_.Valid() || !WaitReadable(fd_.Get(), timeout_ms)) {
        return std::nullopt;
    }
    std::vector<uint8_t> report(64);
    const ssize_t n = recv(fd_.Get(), report.data(), report.size(), MSG_DONTWAIT);
    if (n <= 0) {
        return std::nullopt;
    }
    report.resize(static_cast<std::size_t>(n));
    return report;
}

bool HostPipe::SeesEndOfFile(int timeout_ms) {
    uint8_t buffer[64];
    while (fd_.Valid() && WaitReadable(fd_.Get(), timeout_ms)) {
        const ssize_t n = recv(fd_.Get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
    }
    return false;
}

ControlClient::ControlClient(const std::filesystem::path& socket)
    : fd_(ConnectUnix(socket.string(), SOCK_STREAM)) {}

bool ControlClient::SendText(const std::string& text) {
    return fd_.Valid() &&
           send(fd_.Get(), text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

std::optional<std::string> ControlClient::ReadLine(int timeout_ms) {
    return ReadLineFrom(fd_.Get(), buffer_, timeout_ms);
}

}  // namespace velt::vboard::test
