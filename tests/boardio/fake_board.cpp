/*
 * Runs a fake board inside the test process. The constructor creates the folder, binds a listening
 * SOCK_SEQPACKET socket for each of the two pipes and starts the server thread, and only then
 * publishes the descriptor, so a host that finds the descriptor can already connect. The server
 * thread polls an eventfd together with every listener and connection; it accepts new connections
 * and queues each packet it receives, while test-thread calls send, wait and drop under
 * state_lock_. Test threads never close a descriptor the server may be polling: they shut it down
 * and put it in retired_, and the server closes it at the top of its next loop. Unplug sets
 * unplugged_, which makes Serve return, so the destructor unplugs, wakes and joins in that order.
 */
#include "fake_board.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace velt::test {
namespace {

// Upper bound for WaitForConnections and WaitUntilConsumed, so a host that never connects or never
// reads fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(5);

// Pads to at least four upper-case hex digits, e.g. 0x7C0 gives "0x07C0"; 16 bytes hold even
// "0xFFFFFFFF" with its NUL.
std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

}  // namespace

FakeBoard::FakeBoard(std::filesystem::path folder, FakeBoardSetup setup)
    : folder_(std::move(folder)), setup_(std::move(setup)) {
    std::filesystem::create_directories(folder_);
    // Non-blocking eventfd whose only use is to interrupt the server's poll; it must exist before
    // the thread starts, because Serve polls it from its first loop.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    Listen(0);
    Listen(1);
    // Serve puts both listen_fd_ entries into every poll set, so both listeners must be bound
    // before the thread starts.
    server_ = std::thread(&FakeBoard::Serve, this);
    // Published last, so a reader of the descriptor always finds both sockets already listening.
    PublishDescriptor(DescriptorText());
}

// Unplug makes the next loop of Serve return; the extra wake-up makes sure a server still inside
// poll gets there, and the join comes before closing the eventfd that it polls.
FakeBoard::~FakeBoard() {
    Unplug();
    const std::uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        std::perror("fake board wake");
    }
    server_.join();
    close(wake_fd_);
}

std::filesystem::path FakeBoard::descriptor_path() const {
    return folder_ / (setup_.serial + ".board");
}

// Key=value lines with relative socket names; with the default setup the pipe part reads
// "pipe1=0000AB01.pipe1", "pipe1_input_length=8", "pipe1_output_length=8".
std::string FakeBoard::DescriptorText() const {
    std::string text = "vendor_id=" + Hex(setup_.vendor_id) +
                       "\nproduct_id=" + Hex(setup_.product_id) +
                       "\nversion=" + Hex(setup_.version) + "\nserial=" + setup_.serial + "\n";
    for (int pipe = 0; pipe < 2; ++pipe) {
        const std::string name = "pipe" + std::to_string(pipe);
        text += name + "=" + setup_.serial + "." + name + "\n";
        text += name + "_input_length=" + std::to_string(setup_.input_length[pipe]) + "\n";
        text += name + "_output_length=" + std::to_string(setup_.output_length[pipe]) + "\n";
    }
    return text;
}

// Writes to a ".board.new" file and renames it over the descriptor, so a reader sees either the
// old text or the new text whole; the temporary ofstream is flushed and closed at the end of its
// statement, before the rename.
void FakeBoard::PublishDescriptor(const std::string& text) {
    const auto aside = folder_ / (setup_.serial + ".board.new");
    std::ofstream(aside, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(aside, descriptor_path());
}

// The path must fit sun_path together with its terminating NUL, hence the >= check; a socket file
// left from an earlier run is unlinked first, since bind fails on an existing path.
void FakeBoard::Listen(int pipe) {
    const std::string path = (folder_ / (setup_.serial + ".pipe" + std::to_string(pipe))).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    // Non-blocking, so an accept4 on a listener whose pending connection has vanished returns
    // instead of blocking the server.
    listen_fd_[pipe] = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_[pipe] < 0 ||
        bind(listen_fd_[pipe], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_[pipe], 16) != 0) {
        throw std::runtime_error("cannot listen on " + path + ": " + std::strerror(errno));
    }
}

// Rebuilds the poll set under the lock on every round, closing retired descriptors first, so
// nothing is closed while it is in a poll set. pipe_of[i - 1] describes entries[i]: a pipe number
// for a connection, or -1 - pipe for a listener, so -1 is pipe 0 and -2 is pipe 1.
void FakeBoard::Serve() {
    for (;;) {
        std::vector<pollfd> entries{{wake_fd_, POLLIN, 0}};
        std::vector<int>
            pipe_of;  // per entry after the wake-up: the pipe; -1 - pipe for a listener
        {
            std::lock_guard<std::mutex> state_guard(state_lock_);
            for (int fd : retired_) {
                close(fd);
            }
            retired_.clear();
            if (unplugged_) {
                return;
            }
            for (int pipe = 0; pipe < 2; ++pipe) {
                entries.push_back({listen_fd_[pipe], POLLIN, 0});
                pipe_of.push_back(-1 - pipe);
                for (int fd : connections_[pipe]) {
                    entries.push_back({fd, POLLIN, 0});
                    pipe_of.push_back(pipe);
                }
            }
        }
        // After EINTR every revents is still the 0 it was built with, so the round does nothing
        // and the set is rebuilt.
        if (poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            if (read(wake_fd_, &count, sizeof count) < 0) {
                std::perror("fake board wake");
            }
            // Other ready entries are skipped for this round; poll is level-triggered, so they are
            // reported again on the next one.
            continue;  // the set of sockets changed
        }
        // A connection found ready here may have been dropped by the test since the set was built;
        // ReceiveOn checks for that under the lock.
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            const int pipe = pipe_of[i - 1];
            if (pipe < 0) {
                AcceptOn(-1 - pipe);
            } else {
                ReceiveOn(pipe, entries[i].fd);
            }
        }
    }
}

void FakeBoard::AcceptOn(int pipe) {
    // Failures, such as EAGAIN from the non-blocking listener, are ignored; the accepted socket is
    // blocking, which is why ReceiveOn passes MSG_DONTWAIT.
    const int fd = accept4(listen_fd_[pipe], nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::lock_guard<std::mutex> state_guard(state_lock_);
    connections_[pipe].push_back(fd);
    state_changed_.notify_all();
}

void FakeBoard::ReceiveOn(int pipe, int fd) {
    std::uint8_t packet[256];
    // SOCK_SEQPACKET keeps packet boundaries, so each recv yields one packet; one longer than 256
    // bytes is cut to 256.
    const ssize_t n = recv(fd, packet, sizeof packet, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    std::lock_guard<std::mutex> state_guard(state_lock_);
    auto& open = connections_[pipe];
    if (std::find(open.begin(), open.end(), fd) == open.end()) {
        return;  // dropped by the test meanwhile
    }
    // Zero is the host closing the connection; any error other than EAGAIN or EINTR is handled the
    // same way.
    if (n > 0) {
        received_[pipe].emplace_back(packet, packet + n);
    } else {
        // The host closed this connection.
        open.erase(std::find(open.begin(), open.end(), fd));
        // Removed from connections_ under the lock before closing, so no test call can still use
        // the descriptor.
        close(fd);
    }
    state_changed_.notify_all();
}

// Counts connections accepted and not yet dropped or closed; the predicate is rechecked on each
// notify from AcceptOn or ReceiveOn, and the result is false after kPatience.
bool FakeBoard::WaitForConnections(int pipe, int count) {
    std::unique_lock<std::mutex> state_guard(state_lock_);
    return state_changed_.wait_for(state_guard, kPatience, [&] {
        return static_cast<int>(connections_[pipe].size()) >= count;
    });
}

// Holding the lock keeps DropConnections from retiring a socket mid-loop; MSG_NOSIGNAL turns a
// host that has gone into an EPIPE error instead of SIGPIPE. With no connections nothing is sent
// and nothing is reported.
void FakeBoard::Send(int pipe, const Report& report) {
    std::lock_guard<std::mutex> state_guard(state_lock_);
    for (int fd : connections_[pipe]) {
        if (send(fd, report.data(), report.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(report.size())) {
            std::perror("fake board send");
        }
    }
}

// Sums the unread bytes (SIOCOUTQ) of every connection each millisecond; with no connections, or
// if every ioctl fails, the sum is 0 and the result is true at once.
bool FakeBoard::WaitUntilConsumed(int pipe) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        int waiting = 0;
        {
            std::lock_guard<std::mutex> state_guard(state_lock_);
            for (int fd : connections_[pipe]) {
                int queued = 0;
                if (ioctl(fd, SIOCOUTQ, &queued) == 0) {
                    waiting += queued;
                }
            }
        }
        if (waiting == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Packets of a pipe come out in arrival order; each call takes exactly one.
std::optional<Report> FakeBoard::Receive(int pipe, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> state_guard(state_lock_);
    if (!state_changed_.wait_for(state_guard, timeout, [&] { return !received_[pipe].empty(); })) {
        return std::nullopt;
    }
    Report report = std::move(received_[pipe].front());
    received_[pipe].pop_front();
    return report;
}

// The wake-up is written after the lock is released, so the server can rebuild its poll set
// without the dropped sockets and close them.
void FakeBoard::DropConnections(int pipe) {
    {
        std::lock_guard<std::mutex> state_guard(state_lock_);
        for (int fd : connections_[pipe]) {
            Retire(fd);
        }
        connections_[pipe].clear();
    }
    const std::uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        std::perror("fake board wake");
    }
}

void FakeBoard::Retire(int fd) {
    // The host sees the end of the connection now, the descriptor goes later.
    shutdown(fd, SHUT_RDWR);
    // Caller holds state_lock_; only the server thread closes what is collected here.
    retired_.push_back(fd);
}

// Does nothing on a second call. The descriptor goes first so no new host finds the board, then
// connections and listeners are retired and the socket files removed; Serve closes the retired
// descriptors before it sees unplugged_ and returns.
void FakeBoard::Unplug() {
    std::lock_guard<std::mutex> state_guard(state_lock_);
    if (unplugged_) {
        return;
    }
    unplugged_ = true;
    std::error_code ignored;
    std::filesystem::remove(descriptor_path(), ignored);
    for (int pipe = 0; pipe < 2; ++pipe) {
        for (int fd : connections_[pipe]) {
            Retire(fd);
        }
        connections_[pipe].clear();
        Retire(listen_fd_[pipe]);
        std::filesystem::remove(folder_ / (setup_.serial + ".pipe" + std::to_string(pipe)),
                                ignored);
    }
    const std::uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        std::perror("fake board wake");
    }
}

// kFifo blocks an open for reading that has no writer, kSymlink leads to endless data, and
// kOversized is 200u << 20 = 209,715,200 bytes set by resize_file on an empty file, so no data
// blocks are written.
void MakeOddFile(const std::filesystem::path& path, OddFile kind) {
    switch (kind) {
        case OddFile::kFifo:
            if (mkfifo(path.c_str(), 0600) != 0) {
                throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
            }
            return;
        case OddFile::kDirectory:
            std::filesystem::create_directory(path);
            return;
        case OddFile::kOversized:
            std::ofstream(path).close();
            std::filesystem::resize_file(path, 200u << 20);
            return;
        case OddFile::kSymlink:
            std::filesystem::create_symlink("/dev/zero", path);
            return;
    }
}

// /proc/self/io is "key: value" pairs; rchar counts bytes returned by read-like calls, so a
// difference between two calls shows how much was read in between.
std::uint64_t BytesReadSoFar() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    throw std::runtime_error("no rchar in /proc/self/io");
}

}  // namespace velt::test
