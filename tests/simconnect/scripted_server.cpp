/*
 * Serves scripted replies to a client over TCP for tests. The constructor binds the given host at
 * a free port and runs Serve on thread_. Serve accepts one connection at a time, and
 * ServeConnection splits its bytes into records by their leading 32-bit size. Answer stores each
 * record in packets_ under packets_lock_ and, for an open, sends the scripted bytes, while
 * WaitForPackets reads packets_ from the test thread. The stop event sits beside every blocking
 * poll so the destructor can end the thread.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace velt::test {

// Lowest byte first: 0x01020304 gives bytes 04 03 02 01.
std::string Le32(uint32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    }
    return bytes;
}

std::string SimRecord(uint32_t id, const std::string& fields) {
    // The size covers the 12 header bytes plus fields, so empty fields give 12.
    return Le32(static_cast<uint32_t>(12 + fields.size())) + Le32(4) + Le32(id) + fields;
}

std::string OpenRecord() {
    std::string name = "scripted";
    // Padded to exactly 256 bytes; with ten 32-bit values the record is 12 + 256 + 40 = 308 bytes.
    name.resize(256, '\0');
    std::string versions;
    for (uint32_t v : {5u, 4u, 3u, 2u, 10u, 0u, 61259u, 0u, 0u, 0u}) {
        versions += Le32(v);
    }
    return SimRecord(2, name + versions);
}

ScriptedServer::ScriptedServer(const std::string& host, Script script)
    : script_(std::move(script)) {
    // A colon means IPv6. The zeroed storage leaves port 0, so bind picks a free port and
    // getsockname reads it back.
    const bool v6 = host.find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        inet_pton(AF_INET6, host.c_str(), &address->sin6_addr);
        length = sizeof(sockaddr_in6);
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &address->sin_addr);
        length = sizeof(sockaddr_in);
    }
    platform::UniqueFd fd(socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid() || bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
        listen(fd.Get(), 4) != 0 ||
        getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        // On failure listener_ stays invalid, address_ stays empty and no thread starts.
        return;
    }
    const uint16_t port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // Example: ::1 on port 5000 gives "[::1]:5000".
    address_ = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    listener_ = std::move(fd);
    thread_.Start([this](platform::Event& stop) { Serve(stop); });
}

ScriptedServer::~ScriptedServer() {
    thread_.Stop();
}

std::vector<std::vector<uint8_t>> ScriptedServer::WaitForPackets(std::size_t count,
                                                                 std::chrono::milliseconds limit) {
    std::unique_lock lock(packets_lock_);
    packets_cv_.wait_for(lock, limit, [&] { return packets_.size() >= count; });
    return packets_;
}

void ScriptedServer::Serve(platform::Event& stop) {
    while (!stop.IsSet()) {
        pollfd waits[2] = {{listener_.Get(), POLLIN, 0}, {stop.WaitFd(), POLLIN, 0}};
        if (poll(waits, 2, -1) <= 0 || (waits[1].revents & POLLIN) != 0) {
            continue;
        }
        platform::UniqueFd connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Valid()) {
            // Other connections wait in the listen backlog until this one ends.
            ServeConnection(connection, stop);
        }
    }
}

void ScriptedServer::ServeConnection(platform::UniqueFd& connection, platform::Event& stop) {
    std::vector<uint8_t> input;
    bool close = false;
    while (!close && !stop.IsSet()) {
        pollfd waits[2] = {{connection.Get(), POLLIN, 0}, {stop.WaitFd(), POLLIN, 0}};
        if (poll(waits, 2, -1) <= 0 || (waits[1].revents & POLLIN) != 0) {
            continue;
        }
        uint8_t buffer[4096];
        const ssize_t n = read(connection.Get(), buffer, sizeof(buffer));
        if (n <= 0) {
            return;
        }
        input.insert(input.end(), buffer, buffer + n);
        while (input.size() >= 4) {
            uint32_t size = 0;
            std::memcpy(&size, input.data(), 4);
            // The size is read in host byte order; when it is under 16 or the record is
            // incomplete, the bytes stay in input.
            if (size < 16 || input.size() < size) {
                break;
            }
            const std::vector<uint8_t> packet(input.begin(), input.begin() + size);
            input.erase(input.begin(), input.begin() + size);
            Answer(connection.Get(), packet, close);
        }
    }
}

void ScriptedServer::Answer(int fd, const std::vector<uint8_t>& packet, bool& close) {
    {
        std::lock_guard lock(packets_lock_);
        packets_.push_back(packet);
    }
    packets_cv_.notify_all();
    uint32_t type = 0;
    // Bytes 8 to 11 hold the call type; records reach here with at least 16 bytes.
    std::memcpy(&type, packet.data() + 8, 4);
    if ((type & 0xFF) != 1 || !script_.answer_open) {
        return;
    }
    const std::string answer =
        (script_.open_answer.empty() ? OpenRecord() : script_.open_answer) + script_.after_open;
    if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(answer.size())) {
        // A short send ends the connection, and so does close_after once the answer is out.
        close = true;
    }
    close = close || script_.close_after;
}

}  // namespace velt::test
