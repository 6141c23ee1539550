// The floor under a key press's way to the simulator: one SimConnect-sized
// packet over loopback TCP and an answer back, bare (a client socket and an
// echoing thread), and through libSimConnect (a call out, the answer taken
// by CallDispatch). Median and 99th percentile as counters, in microseconds.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/owned_thread.h"
#include "simconnect/simconnect.h"

namespace {

using Clock = std::chrono::steady_clock;

// kCallSize is also written into the call's own length field.
constexpr std::size_t kCallSize = 36;     // a TransmitClientEvent
constexpr std::size_t kAnswerSize = 284;  // a system state record

// Sorts the caller's vector in place. The index q·(n−1) is truncated: for n = 20000 the median is
// element 9999 and the p99 is element 19799. With no samples, no counters are set.
void SetPercentiles(benchmark::State& state, std::vector<double>& samples_us) {
    if (samples_us.empty()) {
        return;
    }
    std::sort(samples_us.begin(), samples_us.end());
    const auto at = [&](double q) {
        return samples_us[static_cast<std::size_t>(q * static_cast<double>(samples_us.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples_us.back();
    state.counters["samples"] = static_cast<double>(samples_us.size());
}

// Disables Nagle's algorithm, so a small write is sent at once instead of waiting for the previous
// acknowledgement. The result is not checked.
void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// read may return fewer bytes than asked for, so this loops. It returns false on end of stream (0)
// or on error, which can leave the buffer partly filled.
bool ReadExactly(int fd, uint8_t* buffer, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, buffer, size);
        if (n <= 0) {
            return false;
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A loopback server on a thread: answers the first packet (the open) with
// an open record, then every packet with a system state record.
class EchoServer {
public:
    // sin_port is left 0, so the kernel picks a free port and getsockname reads it back. The
    // thread starts only after listen, so a client's connect queues even before accept runs.
    EchoServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_.Start([this](velt::platform::Event&) { Serve(); });
    }
    // The shutdowns wake the thread blocked in accept or read. Closing comes only after Stop, so
    // no descriptor is closed or reused while Serve still holds it.
    ~EchoServer() {
        shutdown(listener_, SHUT_RDWR);
        if (connection_ >= 0) {
            shutdown(connection_, SHUT_RDWR);
        }
        thread_.Stop();
        close(listener_);
        if (connection_ >= 0) {
            close(connection_);
        }
    }
    int port() const { return port_; }

private:
    // Serves a single connection. Each packet starts with a 4-byte length that counts itself. For
    // the 36-byte call it reads the remaining 32 bytes. A length under 16 or over the 1 MiB buffer
    // ends the loop.
    void Serve() {
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0) {
            return;
        }
        NoDelay(connection_);
        std::vector<uint8_t> packet(1024 * 1024);
        for (bool first = true;; first = false) {
            uint32_t size = 0;
            if (!ReadExactly(connection_, reinterpret_cast<uint8_t*>(&size), 4) || size < 16 ||
                size > packet.size() || !ReadExactly(connection_, packet.data(), size - 4)) {
                return;
            }
            // The first packet gets a 308-byte answer with id 2, and every later packet gets 284
            // bytes with id 15. The header is size, 4 and id in host byte order, followed by
            // zeros.
            const uint32_t id = first ? 2 : 15;
            const uint32_t answer_size = first ? 308 : kAnswerSize;
            std::vector<uint8_t> answer(answer_size, 0);
            const uint32_t header[3] = {answer_size, 4, id};
            std::memcpy(answer.data(), header, sizeof(header));
            if (write(connection_, answer.data(), answer.size()) !=
                static_cast<ssize_t>(answer.size())) {
                return;
            }
        }
    }

    int listener_ = -1;
    // Atomic because Serve sets it on the server thread and the destructor reads it on the
    // benchmark thread.
    std::atomic<int> connection_{-1};
    int port_ = 0;
    // Blocked in accept or read: the shutdowns above end it, not the stop event.
    velt::platform::OwnedThread thread_;
};

void BM_BareTcpRoundTrip(benchmark::State& state) {
    EchoServer server;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server.port()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        state.SkipWithError("cannot connect to the echo server");
        close(fd);
        return;
    }
    NoDelay(fd);
    std::vector<uint8_t> call(kCallSize, 0);
    // The server checks only the length, so this one 36-byte packet serves both as the open and as
    // each timed call.
    const uint32_t header[4] = {kCallSize, 4, 0xF0000005u, 0};
    std::memcpy(call.data(), header, sizeof(header));
    std::vector<uint8_t> answer(308);
    // The open's answer first.
    if (write(fd, call.data(), call.size()) != static_cast<ssize_t>(call.size()) ||
        !ReadExactly(fd, answer.data(), 308)) {
        state.SkipWithError("no open answer");
    }
    std::vector<double> samples_us;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Each sample is one 36-byte write and one full 284-byte answer, with no parsing.
        if (write(fd, call.data(), call.size()) != static_cast<ssize_t>(call.size()) ||
            !ReadExactly(fd, answer.data(), kAnswerSize)) {
            state.SkipWithError("the echo server went away");
            break;
        }
        samples_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    close(fd);
    SetPercentiles(state, samples_us);
}
BENCHMARK(BM_BareTcpRoundTrip)->Iterations(20000)->UseRealTime();

struct Answered {
    bool state = false;
};

// Only system state records set the flag. The open record and any others pass unmarked.
void CountState(const SimConnectRecv* message, uint32_t, void* context) {
    if (message->id == kSimConnectRecvIdSystemState) {
        static_cast<Answered*>(context)->state = true;
    }
}

// The same way through libSimConnect; CallDispatch is polled at once, as a
// reader woken by the socket would be (the modules' 300 ms pause is theirs).
void BM_LibSimConnectRoundTrip(benchmark::State& state) {
    EchoServer server;
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    // Set to the echo server's loopback port before SimConnect_Open is called.
    setenv("SIMCONNECT_ADDRESS", address.c_str(), 1);
    SimConnectHandle handle = nullptr;
    if (SimConnect_Open(&handle, "bench", nullptr, 0, nullptr, 0) != kSimConnectOk) {
        state.SkipWithError("libSimConnect did not open");
        return;
    }
    Answered answered;
    // answered is cleared at the start of every iteration, so nothing this dispatch sets can end
    // the first timed wait.
    SimConnect_CallDispatch(handle, CountState, &answered);
    std::vector<double> samples_us;
    for (auto _ : state) {
        answered.state = false;
        const auto start = Clock::now();
        if (SimConnect_TransmitClientEvent(handle, 0, 10001, 0x20000000, 1, 16) != kSimConnectOk) {
            state.SkipWithError("the call failed");
            break;
        }
        // Busy-polls CallDispatch with no sleep until CountState sees the system state answer.
        while (!answered.state) {
            if (SimConnect_CallDispatch(handle, CountState, &answered) != kSimConnectOk) {
                state.SkipWithError("the connection broke");
                break;
            }
        }
        samples_us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Closed before the EchoServer, which was declared first and so is destroyed last.
    SimConnect_Close(handle);
    SetPercentiles(state, samples_us);
}
BENCHMARK(BM_LibSimConnectRoundTrip)->Iterations(20000)->UseRealTime();

}  // namespace
