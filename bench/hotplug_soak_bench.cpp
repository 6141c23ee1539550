// A hot-plug soak: velt-cdu --headless with two boards while one of them
// (a "331A", so its brightness thread comes and goes too) is unplugged and
// plugged again N times, each change waited for until the reopen is done.
//
//  BM_HotPlugSoak/N  counters: velt-cdu's open fds (/proc/PID/fd), threads
//                    (/proc/PID/task) and RSS (VmRSS) at the start and the
//                    end, their growth, the cycles that did not finish and
//                    the time of one cycle (unplug and plug, both reopens).
//                    Both snapshots are taken once a key of every board
//                    reaches the module again (settled_at_end: 1 if so).
//
// Benchmarks measure; they assert nothing.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "controller_rig.h"

namespace {

using namespace velt::bench;

struct ProcessUse {
    double fds = -1;
    double threads = -1;
    double rss_kib = -1;
};

double CountEntries(const fs::path& folder) {
    std::error_code error;
    double count = 0;
    for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        ++count;
    }
    return error ? -1 : count;
}

ProcessUse UseOf(pid_t pid) {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    ProcessUse use;
    use.fds = CountEntries(proc / "fd");
    use.threads = CountEntries(proc / "task");
    std::ifstream status(proc / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            use.rss_kib = std::stod(line.substr(6));
        }
    }
    return use;
}

void Record(benchmark::State& state, const char* when, const ProcessUse& use) {
    state.counters[std::string("fds_") + when] = use.fds;
    state.counters[std::string("threads_") + when] = use.threads;
    state.counters[std::string("rss_kib_") + when] = use.rss_kib;
}

void BM_HotPlugSoak(benchmark::State& state) {
    const int cycles = static_cast<int>(state.range(0));
    Rig rig(2);
    if (!rig.error.empty() || !rig.StartController()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const std::string& flapping = rig.serials[0];
    // The last board in key order is initialised last: its line ends a reopen.
    const std::string reopened = "Initialize 1 " + std::to_string(Rig::Id(rig.serials[1]));
    const auto change = [&](const char* verb) {
        return rig.control->Ask(std::string(verb) + " " + flapping) == "ok" &&
               WaitForCall(*rig.watcher, reopened, 10000) >= 0;
    };
    // A key of the last board in key order reaches the module once every
    // board reports again: the reopen is over, its threads all started.
    const std::string last_id = std::to_string(Rig::Id(rig.serials[1]));
    const auto settled = [&] {
        bool reached = true;
        for (const char* direction : {"press", "release"}) {
            const std::string wanted =
                std::string("ProcessInput ") + last_id + " 13 " + (direction[0] == 'p' ? "1" : "0");
            reached =
                rig.control->Ask(std::string(direction) + " " + rig.serials[1] + " 13") == "ok" &&
                WaitForCall(*rig.watcher, wanted, 10000) >= 0 && reached;
        }
        return reached;
    };
    rig.watcher->TakeAll();
    if (!settled()) {
        state.SkipWithError("the boards did not report at the start");
        return;
    }
    const ProcessUse start = UseOf(rig.controller->Pid());
    std::vector<double> cycle_s;
    int unfinished = 0;
    for (auto _ : state) {
        for (int cycle = 0; cycle < cycles; ++cycle) {
            const double begin = MonotonicSeconds();
            const bool done = change("unplug") && change("plug");
            unfinished += done ? 0 : 1;
            cycle_s.push_back(MonotonicSeconds() - begin);
        }
    }
    state.counters["settled_at_end"] = settled() ? 1 : 0;
    const ProcessUse end = UseOf(rig.controller->Pid());
    Record(state, "start", start);
    Record(state, "end", end);
    state.counters["fd_growth"] = end.fds - start.fds;
    state.counters["thread_growth"] = end.threads - start.threads;
    state.counters["rss_growth_kib"] = end.rss_kib - start.rss_kib;
    state.counters["unfinished_cycles"] = unfinished;
    ReportMilliseconds(state, cycle_s, "_cycle_ms");
    rig.controller->Signal(SIGTERM);
    rig.controller->Wait(10000);
}
BENCHMARK(BM_HotPlugSoak)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
