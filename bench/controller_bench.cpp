// The controller across processes: velt-vboard and velt-cdu --headless run
// as children in a private temporary folder, with the test module
// RecordingModule.so, every board assigned usage 1.
//
//  BM_KeyToProcessInput/N  press or release written to velt-vboard's control
//                          socket (CLOCK_MONOTONIC just before the write)
//                          until the module's "ProcessInput" line is seen in
//                          its calls file (inotify on the file). N boards.
//  BM_LedRequestToOutput   switch 100 pressed (the module then sends one
//                          VELT-CDU-SETLED request, LED 1 alternately on and
//                          off) until the board's `state` shows its outputs
//                          changed (ports for the 3302: ports[1]; ports or
//                          LED matrix rows for the 331A). Includes the key press path, the request
//                          and the polling of `state`.
//  BM_StartUp              velt-cdu --headless started with 4 boards and
//                          Delay 0 until it prints "running with 4 board(s)".
//  BM_IdleCpu              velt-cdu idle with 4 boards for 60 s: utime+stime.
//
// Benchmarks measure; they assert nothing about speed.

#include <benchmark/benchmark.h>
#include <sys/inotify.h>

#include <memory>

#include "controller_rig.h"

namespace {

using namespace velt::bench;

void Report(benchmark::State& state, const std::vector<double>& samples_s, const char* unit_name,
            double scale) {
    double median = 0;
    double p99 = 0;
    double max = 0;
    SortedPercentiles(samples_s, median, p99, max);
    state.counters[std::string("median_") + unit_name] = median * scale;
    state.counters[std::string("p99_") + unit_name] = p99 * scale;
    state.counters[std::string("max_") + unit_name] = max * scale;
    state.counters["samples"] = static_cast<double>(samples_s.size());
    if (!samples_s.empty()) {
        state.counters["max_at_sample"] = static_cast<double>(
            std::max_element(samples_s.begin(), samples_s.end()) - samples_s.begin());
    }
}

constexpr int kKey = 13;

void BM_KeyToProcessInput(benchmark::State& state) {
    const int boards = static_cast<int>(state.range(0));
    Rig rig(boards);
    if (!rig.error.empty() || !rig.StartController()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    rig.watcher->TakeAll();
    std::vector<double> samples;
    int failures = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const std::string& serial = rig.serials[(n / 2) % rig.serials.size()];
        const bool press = n % 2 == 0;
        ++n;
        const std::string expect = "ProcessInput " + std::to_string(Rig::Id(serial)) + " " +
                                   std::to_string(kKey) + " " + (press ? "1" : "0");
        const double start = MonotonicSeconds();
        rig.control->Send(std::string(press ? "press " : "release ") + serial + " " +
                          std::to_string(kKey));
        const double seen = WaitForCall(*rig.watcher, expect);
        const std::string answer = rig.control->ReadLine();
        if (seen < 0 || answer != "ok") {
            ++failures;
            state.SetIterationTime(3.0);
            continue;
        }
        state.SetIterationTime(seen - start);
        samples.push_back(seen - start);
    }
    Report(state, samples, "ms", 1e3);
    state.counters["failures"] = failures;
    state.counters["boards"] = boards;
}

BENCHMARK(BM_KeyToProcessInput)
    ->Arg(1)
    ->Arg(4)
    ->Arg(32)
    ->Iterations(400)  // 200 presses + 200 releases
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The board's outputs in a `state` answer: the port bytes, then the LED
// matrix rows; empty when the answer is not a state.
std::vector<int> Outputs(const std::string& json) {
    const auto state = velt::test::ParseVboardState(json);
    if (!state) {
        return {};
    }
    std::vector<int> outputs = state->ports;
    for (const auto& row : state->matrix_rows) {
        outputs.insert(outputs.end(), row.begin(), row.end());
    }
    return outputs;
}

void BM_LedRequestToOutput(benchmark::State& state) {
    Rig rig(2);  // 0BE00001 is a 331A, 0BE00002 a 3302
    if (!rig.error.empty() || !rig.StartController()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const std::string serial = rig.serials[static_cast<std::size_t>(state.range(0))];
    const std::string id = std::to_string(Rig::Id(serial));
    rig.watcher->TakeAll();
    std::vector<double> samples;
    std::vector<double> polls;
    int failures = 0;
    int on = 1;
    std::vector<int> before = Outputs(rig.control->Ask("state " + serial));
    for (auto _ : state) {
        {
            std::ofstream(rig.requests)
                << "VELT-CDU-SETLED " << id << " " << ((on << 16) | 1) << "\n";
        }
        const double start = MonotonicSeconds();
        rig.control->Send("press " + serial + " 100");
        rig.control->ReadLine();
        double end = -1;
        int count = 0;
        while (MonotonicSeconds() - start < 3.0) {
            const std::vector<int> now = Outputs(rig.control->Ask("state " + serial));
            ++count;
            if (!now.empty() && now != before) {
                end = MonotonicSeconds();
                before = now;
                break;
            }
        }
        polls.push_back(count);
        // Untimed: let the module finish the request, then release the key.
        WaitForCall(*rig.watcher, "Result ");
        rig.control->Ask("release " + serial + " 100");
        WaitForCall(*rig.watcher, "ProcessInput " + id + " 100 0");
        on = 1 - on;
        if (end < 0) {
            ++failures;
            state.SetIterationTime(3.0);
            before = Outputs(rig.control->Ask("state " + serial));
            continue;
        }
        state.SetIterationTime(end - start);
        samples.push_back(end - start);
    }
    Report(state, samples, "ms", 1e3);
    double sum = 0;
    for (double p : polls) {
        sum += p;
    }
    state.counters["state_polls_mean"] =
        polls.empty() ? 0 : sum / static_cast<double>(polls.size());
    state.counters["failures"] = failures;
}

BENCHMARK(BM_LedRequestToOutput)
    ->Arg(0)
    ->Arg(1)  // 0: a 331A board, 1: a 3302 board
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_StartUp(benchmark::State& state) {
    Rig rig(4);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    std::vector<double> samples;
    int failures = 0;
    for (auto _ : state) {
        const double start = MonotonicSeconds();
        const bool ok = rig.StartController(10000);
        const double end = MonotonicSeconds();
        if (!ok) {
            ++failures;
        } else {
            samples.push_back(end - start);
        }
        state.SetIterationTime(end - start);
        state.PauseTiming();
        rig.controller->Signal(SIGTERM);
        rig.controller->Wait(5000);
        rig.controller.reset();
        state.ResumeTiming();
    }
    Report(state, samples, "ms", 1e3);
    state.counters["failures"] = failures;
}

BENCHMARK(BM_StartUp)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_IdleCpu(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    Rig rig(4);
    if (!rig.error.empty() || !rig.StartController()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // let start-up settle
    for (auto _ : state) {
        const double cdu_before = ProcessCpuSeconds(rig.controller->Pid());
        const double vboard_before = ProcessCpuSeconds(rig.vboard->Process().Pid());
        const double start = MonotonicSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = MonotonicSeconds() - start;
        const double cdu = ProcessCpuSeconds(rig.controller->Pid()) - cdu_before;
        const double vboard = ProcessCpuSeconds(rig.vboard->Process().Pid()) - vboard_before;
        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["cdu_cpu_s"] = cdu;
        state.counters["cdu_cpu_s_per_min"] = cdu * 60.0 / wall;
        state.counters["cdu_core_percent"] = cdu * 100.0 / wall;
        state.counters["vboard_cpu_s_per_min"] = vboard * 60.0 / wall;
    }
}

BENCHMARK(BM_IdleCpu)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
