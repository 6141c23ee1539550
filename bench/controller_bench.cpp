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
#include <regex>

#include "bench_processes.h"

namespace {

using namespace velt::bench;

// Appends to the calls file of the module and finds lines in it as they
// appear, waking on inotify.
class CallsWatcher {
public:
    explicit CallsWatcher(const fs::path& path) : path_(path) {
        std::ofstream(path_, std::ios::app).flush();
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ >= 0) {
            inotify_add_watch(inotify_, path_.c_str(), IN_MODIFY);
        }
        file_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~CallsWatcher() {
        for (int fd : {inotify_, file_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    CallsWatcher(const CallsWatcher&) = delete;
    CallsWatcher& operator=(const CallsWatcher&) = delete;

    // Skips everything written so far.
    void SkipAll() {
        Drain();
        text_.clear();
    }

    // Waits for a line starting with `prefix`; the CLOCK_MONOTONIC time it
    // was seen, or a negative value on time-out. Earlier lines are consumed.
    double WaitFor(const std::string& prefix, int timeout_ms = 3000) {
        const double deadline = MonotonicSeconds() + timeout_ms / 1000.0;
        for (;;) {
            Drain();
            const double seen = MonotonicSeconds();
            for (auto end = text_.find('\n'); end != std::string::npos; end = text_.find('\n')) {
                const bool found = text_.compare(0, prefix.size(), prefix) == 0;
                text_.erase(0, end + 1);
                if (found) {
                    return seen;
                }
            }
            const int left = static_cast<int>((deadline - MonotonicSeconds()) * 1000);
            if (left <= 0) {
                return -1;
            }
            pollfd fd{inotify_, POLLIN, 0};
            poll(&fd, 1, left);
            char events[4096];
            while (read(inotify_, events, sizeof events) > 0) {
            }
        }
    }

private:
    void Drain() {
        char chunk[4096];
        for (;;) {
            const ssize_t got = read(file_, chunk, sizeof chunk);
            if (got <= 0) {
                return;
            }
            text_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    fs::path path_;
    int inotify_ = -1;
    int file_ = -1;
    std::string text_;
};

// velt-vboard with `boards` boards and velt-cdu --headless using
// RecordingModule, everything in a private temporary folder.
struct Rig {
    TempFolder folder;
    PrivateEnvironment env{folder.path()};
    fs::path build = BuildFolder();
    fs::path calls = folder.path() / "calls.log";
    fs::path requests = folder.path() / "requests.txt";
    std::vector<std::string> serials;
    std::unique_ptr<Child> vboard;
    std::unique_ptr<Child> controller;
    std::unique_ptr<Control> control;
    std::unique_ptr<CallsWatcher> watcher;
    std::string error;

    explicit Rig(int boards) : serials(Serials(boards)) {
        setenv("VELT_TEST_MODULE_LOG", calls.c_str(), 1);
        setenv("VELT_TEST_MODULE_REQUESTS", requests.c_str(), 1);
        setenv("VELT_TEST_MODULE_NAMES", "Bench Module,Left,Right", 1);
        const fs::path settings = env.config / "Quillmark Limited" / "VELT-CDU";
        fs::create_directories(settings);
        std::ofstream ini(settings / "VELT-CDU.INI");
        ini << "[Configuration]\r\nModule=" << (build / "test-modules" / "RecordingModule.so").string()
            << "\r\nDelay=0\r\n[Assignments]\r\n";
        for (const auto& serial : serials) {
            ini << serial << "=1\r\n";
        }
        ini.close();
        watcher = std::make_unique<CallsWatcher>(calls);
        vboard = std::make_unique<Child>((build / "bin" / "velt-vboard").string(),
                                         BoardArgs(env.vboards, serials),
                                         folder.path() / "vboard.stderr");
        if (!vboard->WaitForLine("velt-vboard: " + std::to_string(boards) + " board", 10000)) {
            error = "velt-vboard did not start: " + vboard->output();
            return;
        }
        control = std::make_unique<Control>(env.vboards / "control.sock");
        if (!control->ok()) {
            error = "no control socket";
        }
    }

    bool StartController(int timeout_ms = 20000) {
        controller = std::make_unique<Child>((build / "bin" / "velt-cdu").string(),
                                             std::vector<std::string>{"--headless"},
                                             folder.path() / "cdu.stderr");
        const std::string wanted = "running with " + std::to_string(serials.size()) + " board";
        if (!controller->WaitForLine(wanted, timeout_ms)) {
            error = "velt-cdu did not report '" + wanted + "': " + controller->output();
            return false;
        }
        return true;
    }

    static int Id(const std::string& serial) { return static_cast<int>(std::stoul(serial, nullptr, 16)); }
};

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
    rig.watcher->SkipAll();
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
        rig.control->Send(std::string(press ? "press " : "release ") + serial + " " + std::to_string(kKey));
        const double seen = rig.watcher->WaitFor(expect);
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
    ->Arg(1)->Arg(4)->Arg(32)
    ->Iterations(400)  // 200 presses + 200 releases
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The board's outputs in a `state` answer: the port bytes and, for boards
// with an LED matrix (331A), the matrix rows.
std::string Outputs(const std::string& json) {
    std::smatch match;
    std::string outputs;
    if (std::regex_search(json, match, std::regex(R"("ports":\[[0-9,]*\])"))) {
        outputs += match[0].str();
    }
    if (std::regex_search(json, match, std::regex(R"("matrix_rows":\[[^a-z]*\]\])"))) {
        outputs += match[0].str();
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
    rig.watcher->SkipAll();
    std::vector<double> samples;
    std::vector<double> polls;
    int failures = 0;
    int on = 1;
    std::string before = Outputs(rig.control->Ask("state " + serial));
    for (auto _ : state) {
        {
            std::ofstream(rig.requests) << "VELT-CDU-SETLED " << id << " " << ((on << 16) | 1) << "\n";
        }
        const double start = MonotonicSeconds();
        rig.control->Send("press " + serial + " 100");
        rig.control->ReadLine();
        double end = -1;
        int count = 0;
        while (MonotonicSeconds() - start < 3.0) {
            const std::string now = Outputs(rig.control->Ask("state " + serial));
            ++count;
            if (!now.empty() && now != before) {
                end = MonotonicSeconds();
                before = now;
                break;
            }
        }
        polls.push_back(count);
        // Untimed: let the module finish the request, then release the key.
        rig.watcher->WaitFor("Result ");
        rig.control->Ask("release " + serial + " 100");
        rig.watcher->WaitFor("ProcessInput " + id + " 100 0");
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
    state.counters["state_polls_mean"] = polls.empty() ? 0 : sum / static_cast<double>(polls.size());
    state.counters["failures"] = failures;
}

BENCHMARK(BM_LedRequestToOutput)
    ->Arg(0)->Arg(1)  // 0: a 331A board, 1: a 3302 board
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
        rig.controller->Stop(SIGTERM, 5000);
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
        const double cdu_before = ProcessCpuSeconds(rig.controller->pid());
        const double vboard_before = ProcessCpuSeconds(rig.vboard->pid());
        const double start = MonotonicSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = MonotonicSeconds() - start;
        const double cdu = ProcessCpuSeconds(rig.controller->pid()) - cdu_before;
        const double vboard = ProcessCpuSeconds(rig.vboard->pid()) - vboard_before;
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
