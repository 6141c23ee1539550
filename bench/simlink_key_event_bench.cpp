// A key press on a virtual board until the simulator has it: velt-vboard,
// velt-cdu --headless with SimlinkNarrowbody.so and velt-simulator as
// children in a private temporary folder.
//
//  BM_KeyPressToSimulatorEvent  press or release of key 13 written to
//      velt-vboard's control socket (CLOCK_MONOTONIC just before the write)
//      until velt-simulator lists the client event (its `events FROM` asked
//      over its control socket in a tight loop). Each sample is followed by
//      one bare TCP round trip over loopback (36 bytes out, 36 back, to an
//      echoing thread), so both are measured in the same run under the same
//      load; the counters give median and p99 of each and their ratios.
//
//  BM_ProcessInputToSimulatorEvent  the module's own part of that way: a
//      press or release handed to SimlinkNarrowbody's application object in
//      this process (as the controller calls ProcessInput) until
//      velt-simulator lists the event; the board and the controller aside.
//
// The module's 300 ms pause between dispatches is not in the path: sending
// a key does not wait for it. Benchmarks measure; they assert nothing.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <memory>
#include <regex>

#include "bench_processes.h"
#include "platform/owned_thread.h"
#include "simlink/aircraft_apps.h"

namespace {

using namespace velt::bench;

constexpr int kKey = 13;
constexpr std::size_t kPacket = 36;

// A loopback TCP connection whose far end echoes every byte on a thread.
class EchoLink {
public:
    EchoLink() {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = connect(client_, reinterpret_cast<sockaddr*>(&address), length) == 0;
        server_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        const int on = 1;
        setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        ok_ = ok_ && server_ >= 0;
        echo_.Start([this](velt::platform::Event&) { Echo(); });
    }
    ~EchoLink() {
        shutdown(client_, SHUT_RDWR);  // ends the echo's read
        echo_.Join();
        close(client_);
        close(server_);
    }
    EchoLink(const EchoLink&) = delete;
    EchoLink& operator=(const EchoLink&) = delete;

    bool ok() const { return ok_; }

    // Seconds for one packet there and back; negative on failure.
    double RoundTrip() {
        char packet[kPacket] = {};
        const double start = MonotonicSeconds();
        if (send(client_, packet, sizeof(packet), MSG_NOSIGNAL) != static_cast<ssize_t>(kPacket)) {
            return -1;
        }
        std::size_t got = 0;
        while (got < kPacket) {
            const ssize_t n = recv(client_, packet + got, kPacket - got, 0);
            if (n <= 0) return -1;
            got += static_cast<std::size_t>(n);
        }
        return MonotonicSeconds() - start;
    }

private:
    void Echo() {
        char buffer[256];
        for (;;) {
            const ssize_t n = recv(server_, buffer, sizeof(buffer), 0);
            if (n <= 0 || send(server_, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                return;
        }
    }

    int client_ = -1;
    int server_ = -1;
    bool ok_ = false;
    velt::platform::OwnedThread echo_;  // last: joined before the sockets go
};

// The three programs, one "331A" board assigned "Left".
struct SimlinkRig {
    TempFolder folder;
    PrivateEnvironment env{folder.path()};
    fs::path build = BuildFolder();
    std::string serial = Serials(1)[0];
    std::unique_ptr<ChildProcess> simulator;
    std::unique_ptr<VboardRunner> vboard;
    std::unique_ptr<ChildProcess> controller;
    std::unique_ptr<Control> boards;
    std::unique_ptr<Control> sim;
    std::string error;

    // With `with_cdu` false only the simulator runs.
    explicit SimlinkRig(bool with_cdu = true) {
        // The module's start reads simulators.ini from here, not from /etc.
        setenv("VELT_CDU_SYSCONFDIR", (folder.path() / "etc").c_str(), 1);
        simulator = std::make_unique<ChildProcess>(
            (build / "bin" / "velt-simulator").string(), std::vector<std::string>{},
            ChildOptions{.error_file = folder.path() / "sim.stderr"});
        if (!simulator->WaitForLine("control socket", 10000)) {
            error = "velt-simulator did not start: " + simulator->Output();
            return;
        }
        std::smatch match;
        const std::string out = simulator->Output();
        if (!std::regex_search(out, match,
                               std::regex(R"(listening on (\S+)\n.*control socket (\S+);)"))) {
            error = "no address in: " + out;
            return;
        }
        setenv("SIMCONNECT_ADDRESS", match[1].str().c_str(), 1);
        sim = std::make_unique<Control>(match[2].str());
        if (!with_cdu) return;
        WriteSettings();
        vboard = std::make_unique<VboardRunner>(
            env.vboards, BoardSetups({serial}),
            ChildOptions{.error_file = folder.path() / "vboard.stderr"});
        if (!vboard->Banner().starts_with("velt-vboard: 1 board")) {
            error = "velt-vboard did not start: " + vboard->Banner();
            return;
        }
        boards = std::make_unique<Control>(env.vboards / "control.sock");
        controller = std::make_unique<ChildProcess>(
            (build / "bin" / "velt-cdu").string(), std::vector<std::string>{"--headless"},
            ChildOptions{.error_file = folder.path() / "cdu.stderr"});
        if (!controller->WaitForLine("running with 1 board", 20000)) {
            error = "velt-cdu did not start: " + controller->Output();
        }
    }

    void WriteSettings() {
        const fs::path settings = env.config / "Quillmark Limited" / "VELT-CDU";
        fs::create_directories(settings);
        std::ofstream ini(settings / "VELT-CDU.INI");
        ini << "[Configuration]\r\nModule=" << (build / "modules" / "SimlinkNarrowbody.so").string()
            << "\r\nDelay=0\r\n[Assignments]\r\n"
            << serial << "=1\r\n";
    }

    // The simulator's answer lines to `command`, up to its "ok".
    std::vector<std::string> Ask(const std::string& command) {
        std::vector<std::string> lines;
        sim->Send(command);
        for (std::string line = sim->ReadLine(); line != "ok"; line = sim->ReadLine()) {
            if (line.rfind("error", 0) == 0 || line[0] == '(') break;
            lines.push_back(line);
        }
        return lines;
    }

    // Waits for `events FROM` to list something new; the time it did, or
    // a negative value after 3 s.
    double WaitForEvent(long& seen_events) {
        const double start = MonotonicSeconds();
        while (MonotonicSeconds() - start < 3) {
            const auto events = Ask("events " + std::to_string(seen_events));
            if (!events.empty()) {
                seen_events += static_cast<long>(events.size());
                return MonotonicSeconds();
            }
        }
        return -1;
    }

    // Waits until the module has mapped its keys and the board's first full
    // report has gone by; the number of events recorded then.
    long Settle() {
        const double deadline = MonotonicSeconds() + 10;
        while (MonotonicSeconds() < deadline) {
            const auto clients = Ask("clients");
            if (!clients.empty() && clients[0].find("\"mapped\":138") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        long count = -1;
        for (long last = -2; count != last;) {
            last = count;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            count = static_cast<long>(Ask("events").size());
        }
        return count;
    }
};

void Report(benchmark::State& state, const char* name, const std::vector<double>& samples_s,
            double& median, double& p99) {
    double max = 0;
    SortedPercentiles(samples_s, median, p99, max);
    state.counters[std::string("median_") + name + "_ms"] = median * 1e3;
    state.counters[std::string("p99_") + name + "_ms"] = p99 * 1e3;
}

void BM_KeyPressToSimulatorEvent(benchmark::State& state) {
    SimlinkRig rig;
    EchoLink echo;
    if (!rig.error.empty() || !echo.ok()) {
        state.SkipWithError(rig.error.empty() ? "no loopback TCP link" : rig.error.c_str());
        return;
    }
    long seen_events = rig.Settle();
    std::vector<double> keys;
    std::vector<double> tcp;
    int failures = 0;
    bool press = true;
    for (auto _ : state) {
        const double start = MonotonicSeconds();
        rig.boards->Send(std::string(press ? "press " : "release ") + rig.serial + " " +
                         std::to_string(kKey));
        press = !press;
        const double seen = rig.WaitForEvent(seen_events);
        const std::string answer = rig.boards->ReadLine();
        if (seen < 0 || answer != "ok") {
            ++failures;
            state.SetIterationTime(3.0);
            continue;
        }
        state.SetIterationTime(seen - start);
        keys.push_back(seen - start);
        const double round_trip = echo.RoundTrip();
        if (round_trip >= 0) tcp.push_back(round_trip);
    }
    double key_median = 0, key_p99 = 0, tcp_median = 0, tcp_p99 = 0;
    Report(state, "key", keys, key_median, key_p99);
    Report(state, "tcp", tcp, tcp_median, tcp_p99);
    state.counters["ratio_median"] = tcp_median > 0 ? key_median / tcp_median : -1;
    state.counters["ratio_p99"] = tcp_p99 > 0 ? key_p99 / tcp_p99 : -1;
    state.counters["samples"] = static_cast<double>(keys.size());
    state.counters["failures"] = failures;
}

BENCHMARK(BM_KeyPressToSimulatorEvent)
    ->Iterations(1000)  // 500 presses + 500 releases
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_ProcessInputToSimulatorEvent(benchmark::State& state) {
    SimlinkRig rig(false);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    CSimlinkNarrowbodyApp app;
    app.Initialize(0, 0);
    app.Initialize(1, 7);
    long seen_events = rig.Settle();
    std::vector<double> samples;
    int failures = 0;
    int direction = 1;
    for (auto _ : state) {
        const double start = MonotonicSeconds();
        app.ProcessInput(7, kKey, direction);
        direction = 1 - direction;
        const double seen = rig.WaitForEvent(seen_events);
        if (seen < 0) {
            ++failures;
            state.SetIterationTime(3.0);
            continue;
        }
        state.SetIterationTime(seen - start);
        samples.push_back(seen - start);
    }
    app.Uninitialize(0);
    double median = 0, p99 = 0;
    Report(state, "event", samples, median, p99);
    state.counters["failures"] = failures;
}

BENCHMARK(BM_ProcessInputToSimulatorEvent)
    ->Iterations(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
