/*
 * Gives a test host one board pipe over a Unix sequenced-packet socket, so each report travels as
 * a single packet. Each call checks that the socket is valid. Receiving calls wait with poll
 * before a non-blocking recv, so they never block past their timeout.
 */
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
    // poll is retried only when a signal interrupts it; a timeout or any other error gives false.
    do {
        result = poll(&entry, 1, timeout_ms);
    } while (result < 0 && errno == EINTR);
    return result > 0;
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
    // A packet longer than 64 bytes arrives cut to 64 bytes. The vector is then shrunk to the
    // count actually read.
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
        // EAGAIN means the wake-up found nothing, so the loop waits again. Any reports still
        // queued are read and dropped.
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
    }
    return false;
}

}  // namespace velt::vboard::test
