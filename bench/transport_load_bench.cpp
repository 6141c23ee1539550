// The HID transport under load and at rest, against velt-vboard running as a
// child process in a private temporary folder.
//
//  BM_KeyBurst32      32 virtual boards, key reporting switched on ({0x18, 1}
//                     on pipe 1); 100 key groups (press + release of key 13)
//                     per board written to velt-vboard's control socket as
//                     fast as possible, one connection per board, answers
//                     read afterwards. One reader thread per board counts
//                     the reports ReadReports hands out until 2 s pass
//                     without one. Counts per board reported.
//  BM_TransportIdle   4 boards open (OpenAllDevices, no reads) for 60 s: the
//                     CPU time of this process (CLOCK_PROCESS_CPUTIME_ID).
//
// Benchmarks measure; they assert nothing about speed.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "bench_processes.h"
#include "boardio/hid_transport.h"

namespace {

using namespace velt::bench;
namespace hid = velt::boardio;

// Key number used in every press and release line. The probe and the burst use the same key, so
// the probe's count per group scales to the burst.
constexpr int kKey = 13;

// Owns one velt-vboard child and its private folder for the length of one benchmark. Members are
// built in declaration order, so the folder exists before the environment points into it, and both
// exist before the runner starts. A failed start does not throw: it leaves a message in error,
// which each benchmark checks before it touches the transport.
struct BoardRig {
    TempFolder folder{"velt-bench"};
    PrivateEnvironment env{folder.path()};
    // One serial per virtual board. The same list feeds velt-vboard's board setups and names the
    // boards in control socket lines.
    std::vector<std::string> serials;
    std::unique_ptr<VboardRunner> vboard;
    // Empty when velt-vboard started; otherwise it holds the text passed to SkipWithError.
    std::string error;

    explicit BoardRig(int boards) : serials(Serials(boards)) {
        auto args = BoardSetups(serials);
        // The burst measures the transport, not a real board's 1 ms report pace.
        args.insert(args.begin(), "--fast");
        // The runner starts the vboards program from the private environment. Its standard error
        // goes to vboard.stderr in the rig folder, where a failed start can be read afterwards.
        vboard = std::make_unique<VboardRunner>(
            env.vboards, args, ChildOptions{.error_file = folder.path() / "vboard.stderr"});
        // The banner must begin with the exact board count, for example "velt-vboard: 32 board"
        // for 32 boards. Any other banner counts as a failed start.
        if (!vboard->Banner().starts_with("velt-vboard: " + std::to_string(boards) + " board")) {
            error = "velt-vboard did not start: " + vboard->Banner();
        }
    }
};

// Narrows the board's UTF-16 serial by casting each code unit to char and stops at the first zero.
// The buffer starts zeroed, so a call that fills nothing gives an empty string.
std::string SerialOf(hid::HidHandle handle) {
    char16_t buffer[hid::kSerialNumberChars] = {};
    hid::SerialNumber(handle, buffer);
    std::string serial;
    for (char16_t c : buffer) {
        if (c == 0) {
            break;
        }
        serial.push_back(static_cast<char>(c));
    }
    return serial;
}

// CPU seconds used by all threads of this process. For example, 2 s and 500000000 ns gives 2.5.
double ProcessCpu() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Tally from one read loop: the total, plus a count for each value of a report's first byte.
struct Counts {
    int total = 0;
    std::map<int, int> by_id;  // report id -> count
};

// Reads pipe 1 of `handle` until `quiet_ms` pass without a report.
void ReadUntilQuiet(hid::HidHandle handle, std::uint32_t quiet_ms, Counts& counts) {
    hid::SetReadTimeout(handle, quiet_ms);
    std::uint8_t report[8];
    // Only a full 8-byte report counts. Any other return ends the loop, which with the timeout set
    // above is how a quiet spell ends it.
    while (hid::ReadReports(handle, 1, report, sizeof report) == sizeof report) {
        ++counts.total;
        ++counts.by_id[report[0]];
    }
}

// range(0) is the number of boards and range(1) the key groups per board. The code opens the
// boards, switches on key reporting, drains the boards, probes one group, then sends the burst
// while one reader thread per board counts reports. Counters record each stage, so a partial setup
// still shows up in the results.
void BM_KeyBurst32(benchmark::State& state) {
    const int boards = static_cast<int>(state.range(0));
    const int groups = static_cast<int>(state.range(1));
    BoardRig rig(boards);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    hid::OpenAllDevices();
    // Device indices are 1-based, from DeviceAt(1) to DeviceAt(DeviceCount()). Serials are read
    // here so control lines can name each opened handle's board.
    const int opened = hid::DeviceCount();
    std::vector<hid::HidHandle> handles;
    std::vector<std::string> serials;
    for (int i = 1; i <= opened; ++i) {
        handles.push_back(hid::DeviceAt(i));
        serials.push_back(SerialOf(handles.back()));
    }
    state.counters["boards_opened"] = opened;
    // Key reporting on.
    const std::uint8_t key_mode[8] = {0x18, 1, 0, 0, 0, 0, 0, 0};
    // Counts boards whose 8-byte mode report was written whole. The bool from the comparison adds
    // 0 or 1.
    int mode_writes = 0;
    for (auto handle : handles) {
        mode_writes += hid::WriteReports(handle, 1, key_mode, sizeof key_mode) == sizeof key_mode;
    }
    state.counters["key_mode_writes_ok"] = mode_writes;
    // Connection for state queries and the probe. Ask sends one line and returns its answer.
    Control check(rig.env.vboards / "control.sock");
    int in_key_mode = 0;
    for (const auto& serial : serials) {
        // Polls each board up to 100 times, 5 ms apart, for the fragment "key_mode":1. That is
        // about half a second per board. Boards that never show it are simply not counted.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (check.Ask("state " + serial).find("\"key_mode\":1") != std::string::npos) {
                ++in_key_mode;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    state.counters["boards_in_key_mode"] = in_key_mode;
    // Whatever the boards sent so far (answers to the mode switch) is drained.
    for (auto handle : handles) {
        Counts ignored;
        // 100 ms of silence ends each drain. Without the drain, answers to the mode switch would
        // be counted as probe or burst reports.
        ReadUntilQuiet(handle, 100, ignored);
    }

    // Probe: one key group on the first board shows the reports per group.
    int per_group = 0;
    std::string probe_ids;
    // With no board opened, the probe is skipped and both reports_per_group and expected_per_board
    // stay 0.
    if (!handles.empty()) {
        check.Ask("press " + serials[0] + " " + std::to_string(kKey));
        check.Ask("release " + serials[0] + " " + std::to_string(kKey));
        Counts probe;
        // probe_ids lists each first byte with its count. For example, two reports starting with 7
        // and one starting with 9 give "7x2 9x1 ".
        ReadUntilQuiet(handles[0], 300, probe);
        per_group = probe.total;
        for (const auto& [id, count] : probe.by_id) {
            probe_ids += std::to_string(id) + "x" + std::to_string(count) + " ";
        }
    }
    state.counters["reports_per_group"] = per_group;

    // One connection per board, so each board's lines and answers travel on their own socket. All
    // lines are sent before any answer is read, so answers do not pace the send time.
    std::vector<std::unique_ptr<Control>> controls;
    for (int i = 0; i < opened; ++i) {
        controls.push_back(std::make_unique<Control>(rig.env.vboards / "control.sock"));
    }
    // Indexed like handles and serials. Each reader thread writes only its own element, and the
    // main thread reads the elements only after join.
    std::vector<Counts> counts(static_cast<std::size_t>(opened));
    double send_s = 0;
    double all_s = 0;
    int answers_ok = 0;
    for (auto _ : state) {
        for (auto& c : counts) {
            c = Counts{};
        }
        std::vector<double> last(static_cast<std::size_t>(opened), 0);
        std::vector<std::thread> readers;
        const double start = MonotonicSeconds();
        for (int i = 0; i < opened; ++i) {
            // Readers start before any line is sent, so no report arrives before its reader
            // exists. Each reader ends after 2 s without a report, so the join below returns at
            // least 2 s after the last report.
            readers.emplace_back([&, i] {
                auto& mine = counts[static_cast<std::size_t>(i)];
                hid::SetReadTimeout(handles[static_cast<std::size_t>(i)], 2000);
                std::uint8_t report[8];
                while (hid::ReadReports(handles[static_cast<std::size_t>(i)], 1, report,
                                        sizeof report) == sizeof report) {
                    ++mine.total;
                    ++mine.by_id[report[0]];
                    last[static_cast<std::size_t>(i)] = MonotonicSeconds();
                }
            });
        }
        // As fast as possible: all lines of every board, round-robin.
        const std::string key = " " + std::to_string(kKey);
        for (int g = 0; g < groups; ++g) {
            for (int i = 0; i < opened; ++i) {
                // Each Send carries a press line and a release line, so each board owes 2 * groups
                // answers. The loop goes round all boards within each group: with 32 boards and 25
                // groups that is 800 sends, starting with board 0's first group, then board 1's
                // first group, and so on.
                controls[static_cast<std::size_t>(i)]->Send(
                    "press " + serials[static_cast<std::size_t>(i)] + key + "\nrelease " +
                    serials[static_cast<std::size_t>(i)] + key);
            }
        }
        // Measures handing all lines to the sockets, not the boards' reporting.
        send_s = MonotonicSeconds() - start;
        answers_ok = 0;
        for (auto& control : controls) {
            // Answers are read only after every send. When all succeed, 32 boards with 25 groups
            // give 32 × 50 = 1600 "ok" answers.
            for (int line = 0; line < 2 * groups; ++line) {
                answers_ok += control->ReadLine() == "ok";
            }
        }
        for (auto& reader : readers) {
            reader.join();
        }
        // Iteration time runs from start to the latest report on any board, so the readers' 2 s
        // quiet tail is not counted.
        all_s = *std::max_element(last.begin(), last.end()) - start;
        state.SetIterationTime(all_s);
    }
    // Runs only after every reader has joined.
    hid::CloseAllDevices();

    // Large enough that the first board's count replaces it.
    int min_count = 1 << 30;
    int max_count = 0;
    int total = 0;
    std::string per_board;
    for (int i = 0; i < opened; ++i) {
        const int c = counts[static_cast<std::size_t>(i)].total;
        min_count = std::min(min_count, c);
        max_count = std::max(max_count, c);
        total += c;
        per_board += serials[static_cast<std::size_t>(i)] + "=" + std::to_string(c) + " ";
    }
    std::string ids;
    if (opened > 0) {
        for (const auto& [id, count] : counts[0].by_id) {
            ids += "id" + std::to_string(id) + ":" + std::to_string(count) + " ";
        }
    }
    state.counters["answers_ok"] = answers_ok;
    // The probe's count times groups. For example, 4 reports per group over 25 groups gives 100.
    state.counters["expected_per_board"] = per_group * groups;
    state.counters["min_reports_per_board"] = min_count;
    state.counters["max_reports_per_board"] = max_count;
    state.counters["total_reports"] = total;
    state.counters["send_ms"] = send_s * 1e3;
    state.counters["last_report_ms"] = all_s * 1e3;
    state.SetLabel("probe ids(dec)xcount: " + probe_ids);
    std::fprintf(stderr, "per board: %s\nfirst board by id(dec): %s\n", per_board.c_str(),
                 ids.c_str());
}

// Each argument pair runs once. With manual time, the reported time is only what SetIterationTime
// gave: the span to the last report.
BENCHMARK(BM_KeyBurst32)
    ->Args({32, 25})   // 100 reports per board
    ->Args({32, 100})  // 400 reports per board: past the ring of 128
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Opens 4 boards with no reads, sleeps range(0) seconds, and measures the CPU time of this process
// and of velt-vboard over the sleep.
void BM_TransportIdle(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    BoardRig rig(4);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    hid::OpenAllDevices();
    state.counters["boards_opened"] = hid::DeviceCount();
    for (auto _ : state) {
        const double cpu_before = ProcessCpu();
        // velt-vboard's CPU is sampled by pid around the same window, so both figures cover the
        // same sleep.
        const double vboard_before = ProcessCpuSeconds(rig.vboard->Process().Pid());
        const double start = MonotonicSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = MonotonicSeconds() - start;
        const double cpu = ProcessCpu() - cpu_before;
        const double vboard = ProcessCpuSeconds(rig.vboard->Process().Pid()) - vboard_before;
        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["process_cpu_s"] = cpu;
        // Scaled to a minute of wall time. For example, 0.3 s of CPU over a 60 s sleep gives 0.3,
        // and over 30 s it gives 0.6.
        state.counters["process_cpu_s_per_min"] = cpu * 60.0 / wall;
        state.counters["vboard_cpu_s_per_min"] = vboard * 60.0 / wall;
    }
    hid::CloseAllDevices();
}

BENCHMARK(BM_TransportIdle)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
