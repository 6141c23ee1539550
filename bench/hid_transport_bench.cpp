// Latency of one report from a virtual board until ReadReports hands it to
// the caller: a board in this process sends on its pipe 1 socket, the
// caller waits in ReadReports. Reported as median and 99th percentile.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boardio/hid_transport.h"

namespace {

namespace fs = std::filesystem;
using velt::boardio::HidHandle;

// One virtual board with a listening socket per pipe.
class BenchBoard {
public:
    // Both listening sockets exist before the board file is published, so a host that reads the
    // file can connect at once. The description is written to a ".new" name and then renamed.
    // Because a POSIX rename within one folder is atomic, the finished ".board" file appears
    // whole. Its pipe1 lengths of 8 match the 8-byte reports that Send writes.
    explicit BenchBoard(const fs::path& folder) : folder_(folder) {
        for (int pipe = 0; pipe < 2; ++pipe) {
            listeners_[pipe] = Listen(folder_ / ("BE0C0001.pipe" + std::to_string(pipe)));
        }
        std::ofstream(folder_ / "BE0C0001.board.new")
            << "vendor_id=0x07C0\nproduct_id=0x03EA\nversion=0x0100\nserial=BE0C0001\n"
               "pipe0=BE0C0001.pipe0\npipe1=BE0C0001.pipe1\npipe0_input_length=5\n"
               "pipe0_output_length=5\npipe1_input_length=8\npipe1_output_length=8\n";
        fs::rename(folder_ / "BE0C0001.board.new", folder_ / "BE0C0001.board");
    }
    ~BenchBoard() {
        // Descriptors left at -1, from sockets that were never opened or accepted, are skipped.
        for (int fd : {listeners_[0], listeners_[1], connections_[0], connections_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    // After the host connected (OpenAllDevices): take its connections.
    bool Accept() {
        // Blocks until pipe 0 and then pipe 1 are connected, so the host must already have
        // connected (the backlog of 4 holds the pending connects). On the first failure it returns
        // false and leaves the later pipe at -1.
        for (int pipe = 0; pipe < 2; ++pipe) {
            connections_[pipe] = accept(listeners_[pipe], nullptr, nullptr);
            if (connections_[pipe] < 0) {
                return false;
            }
        }
        return true;
    }

    // Writes one 8-byte record on pipe 1; SOCK_SEQPACKET keeps it a single record. MSG_NOSIGNAL
    // makes a closed peer a false return instead of SIGPUPE.
    bool Send(const std::uint8_t* report) {
        return send(connections_[1], report, 8, MSG_NOSIGNAL) == 8;
    }

private:
    static int Listen(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short, and the value-initialised struct leaves that last byte
        // zero. The path is therefore always terminated, and too long a path is cut.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0) {
            // The benchmark cannot run without the socket, so any failed step ends the process.
            std::abort();
        }
        return fd;
    }

    fs::path folder_;
    int listeners_[2] = {-1, -1};
    int connections_[2] = {-1, -1};
};

void BM_ReportToReadReports(benchmark::State& state) {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/velt-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    // Set before the board and OpenAllDevices are created, so the folder is named when the
    // transport opens.
    setenv("VELT_CDU_VBOARD_DIR", folder.c_str(), 1);
    {
        BenchBoard board(folder);
        const HidHandle handle = velt::boardio::OpenAllDevices();
        // After SkipWithError the state loop runs no iterations, so micros stays empty and the
        // counters below are skipped.
        if (handle == nullptr || !board.Accept()) {
            state.SkipWithError("no virtual board");
        }
        std::vector<double> micros;
        // max_iterations is the 10000 fixed by Iterations.
        micros.reserve(static_cast<std::size_t>(state.max_iterations));
        std::uint8_t report[8] = {0x19, 0, 0, 0, 0, 0, 0, 0};
        std::uint8_t received[8];
        for (auto _ : state) {
            // Each report differs from the one before it in byte 1, which wraps from 255 to 0.
            report[1]++;
            const auto start = std::chrono::steady_clock::now();
            board.Send(report);
            const std::uint32_t n =
                velt::boardio::ReadReports(handle, 1, received, sizeof received);
            const auto end = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(n);
            const double seconds = std::chrono::duration<double>(end - start).count();
            // With UseManualTime this send-to-ReadReports span is the iteration's reported time.
            state.SetIterationTime(seconds);
            micros.push_back(seconds * 1e6);
        }
        // Called while the board still holds its ends of the connections.
        velt::boardio::CloseAllDevices();
        if (!micros.empty()) {
            std::sort(micros.begin(), micros.end());
            // For 10000 samples the median is element 5000 and the p99 is element 9900 of the
            // sorted list.
            state.counters["median_us"] = micros[micros.size() / 2];
            state.counters["p99_us"] = micros[micros.size() * 99 / 100];
        }
    }
    fs::remove_all(folder);
}

BENCHMARK(BM_ReportToReadReports)
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
