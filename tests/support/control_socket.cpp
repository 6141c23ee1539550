/*
 * Connects one Unix stream socket to the given path and trades text lines over it. On a failed
 * connect the descriptor is reset, so ok() is false. Sends loop until all bytes are out. Answers
 * arrive in chunks into buffer_, which lasts across calls, so lines beyond the one asked for wait
 * there for the next ReadLine.
 */
#include "test_support/control_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

namespace velt::test {

ControlSocket::ControlSocket(const std::filesystem::path& socket_path)
    : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The value-initialised address keeps the last byte of sun_path zero, so the copied path is
    // always terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (fd_.Valid() &&
        connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fd_.Reset();
    }
}

bool ControlSocket::SendText(const std::string& text) {
    if (!fd_.Valid()) {
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE; the loop
        // resends what a partial send left.
        const ssize_t sent = send(fd_.Get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

std::string ControlSocket::ReadLine(int timeout_ms) {
    for (;;) {
        const auto end = buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            return line;
        }
        pollfd entry{fd_.Get(), POLLIN, 0};
        // The timeout applies to each wait for more data, not to the whole line.
        if (poll(&entry, 1, timeout_ms) <= 0) {
            return "(no answer)";
        }
        char chunk[4096];
        const ssize_t got = recv(fd_.Get(), chunk, sizeof chunk, 0);
        if (got <= 0) {
            return "(closed)";
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string ControlSocket::Ask(const std::string& line) {
    if (!Send(line)) {
        return "(send failed)";
    }
    return ReadLine();
}

std::string ControlSocket::AskAll(const std::string& line) {
    if (!Send(line)) {
        return "(send failed)";
    }
    std::string answer;
    for (;;) {
        const std::string next = ReadLine();
        answer += next + "\n";
        // Parenthesised text is one of ReadLine's own failure markers, so the loop also ends on
        // timeout or close.
        if (next == "ok" || next.starts_with("error") || next.starts_with("(")) {
            return answer;
        }
    }
}

}  // namespace velt::test
