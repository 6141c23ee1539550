// The board controller against velt-vboard (started from the build's bin
// folder): key change to callback latency, the CPU time of idle boards, and
// reading a board's information.
//
// Latency: from the moment the "press"/"release" control line is written to
// velt-vboard until the callback runs in this process; median and 99th
// percentile over all samples, as counters.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "boardio/cpinfusion_controller.h"
#include "boardio/pinfusion_controllers.h"
#include "test_support/vboard_runner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Private runtime and board folders for the whole run.
class BenchFolders {
public:
    static BenchFolders& Get() {
        static BenchFolders folders;
        return folders;
    }
    ~BenchFolders() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& Boards() const { return boards_; }

private:
    BenchFolders() {
        char pattern[] = "/tmp/velt-bench-XXXXXX";
        root_ = mkdtemp(pattern);
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        boards_ = root_ / "vboards";
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        setenv("VELT_CDU_VBOARD_DIR", boards_.c_str(), 1);
    }
    fs::path root_;
    fs::path boards_;
};

// velt-vboard beside this program, driven through its standard input.
class Vboard : public velt::test::VboardRunner {
public:
    explicit Vboard(const std::vector<std::string>& boards)
        : VboardRunner(BenchFolders::Get().Boards(), boards) {}
    void Send(const std::string& line) { Process().WriteLine(line); }
    std::string ReadLine() { return Process().ReadLine().value_or(""); }
};

bool WaitForBoards(std::size_t count) {
    return velt::test::WaitForDescriptors(BenchFolders::Get().Boards(), count);
}

// Counts callbacks; the benchmark waits for the next one.
class CallbackClock {
public:
    static int OnSwitch(const char*, int number, int, void* self) {
        if (number != 0) {
            static_cast<CallbackClock*>(self)->Tick();
        }
        return 1;
    }
    static int OnSnapshot(const char*, const velt::boardio::KeyMatrixSnapshot* snapshot,
                          void* self) {
        if (snapshot != nullptr) {
            static_cast<CallbackClock*>(self)->Tick();
        }
        return 1;
    }
    std::uint64_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }
    // The time of the callback that takes the count above `seen`.
    std::optional<Clock::time_point> WaitBeyond(std::uint64_t seen) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, std::chrono::seconds(5), [&] { return count_ > seen; })) {
            return std::nullopt;
        }
        return last_;
    }

private:
    void Tick() {
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++count_;
            last_ = now;
        }
        changed_.notify_all();
    }
    std::mutex lock_;  // guards count_ and last_
    std::condition_variable changed_;
    std::uint64_t count_ = 0;
    Clock::time_point last_;
};

velt::boardio::CpinFUSIONController* FirstBoard(velt::boardio::CpinFUSIONControllers& boards) {
    return static_cast<velt::boardio::CpinFUSIONController*>(boards.Boards().begin()->second.get());
}

void SetPercentiles(benchmark::State& state, std::vector<double>& samples_us) {
    if (samples_us.empty()) {
        return;
    }
    std::sort(samples_us.begin(), samples_us.end());
    const auto at = [&](double q) {
        return samples_us[std::min(samples_us.size() - 1,
                                   static_cast<std::size_t>(q * samples_us.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples_us.back();
    state.counters["samples"] = static_cast<double>(samples_us.size());
}

// A key change in velt-vboard until the callback runs.
void KeyLatency(benchmark::State& state, const char* board_setup, bool snapshots) {
    BenchFolders::Get();
    Vboard vboard({board_setup});
    if (!vboard.Started() || !WaitForBoards(1)) {
        state.SkipWithError("velt-vboard did not start");
        return;
    }
    // Outlives the boards, whose readers call it.
    CallbackClock callbacks;
    velt::boardio::CpinFUSIONControllers boards(velt::boardio::CpinFUSIONController::Factory());
    if (!boards.OpenAll()) {
        state.SkipWithError("no board");
        return;
    }
    auto* board = FirstBoard(boards);
    const bool on = snapshots
                        ? board->EnableKeyMatrix(true, CallbackClock::OnSnapshot, &callbacks, true)
                        : board->EnableKeyMatrix(true, CallbackClock::OnSwitch, &callbacks, true);
    if (!on || !callbacks.WaitBeyond(0)) {
        state.SkipWithError("no complete report at start");
        return;
    }
    const std::string serial = board->GetSerial();
    std::vector<double> samples_us;
    bool down = false;
    for (auto _ : state) {
        down = !down;
        const std::uint64_t seen = callbacks.Count();
        const auto sent = Clock::now();
        vboard.Send(std::string(down ? "press " : "release ") + serial + " 1");
        const auto called = callbacks.WaitBeyond(seen);
        if (!called) {
            state.SkipWithError("no callback");
            break;
        }
        const std::chrono::duration<double> elapsed = *called - sent;
        state.SetIterationTime(elapsed.count());
        samples_us.push_back(elapsed.count() * 1e6);
        vboard.ReadLine();  // "ok"
    }
    SetPercentiles(state, samples_us);
    board->EnableKeyMatrix(false);
}

void BM_KeyChangeToSwitchCallback(benchmark::State& state) {
    KeyLatency(state, "331A:00001234", false);
}
void BM_KeyChangeToSnapshotCallback(benchmark::State& state) {
    KeyLatency(state, "3302:00001234", true);
}
BENCHMARK(BM_KeyChangeToSwitchCallback)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeyChangeToSnapshotCallback)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Four boards with key reporting on and no key traffic: this process's CPU
// time (transport, key matrix readers, refresh watchers) scaled to a minute.
void BM_FourIdleBoardsCpuPerMinute(benchmark::State& state) {
    BenchFolders::Get();
    Vboard vboard({"331A:00000001", "331A:00000002", "3302:00000003", "3302:00000004"});
    if (!vboard.Started() || !WaitForBoards(4)) {
        state.SkipWithError("velt-vboard did not start");
        return;
    }
    std::vector<std::unique_ptr<CallbackClock>> clocks;
    velt::boardio::CpinFUSIONControllers boards(velt::boardio::CpinFUSIONController::Factory());
    if (!boards.OpenAll() || boards.BoardCount() != 4) {
        state.SkipWithError("not four boards");
        return;
    }
    for (const auto& [key, entry] : boards.Boards()) {
        auto* board = static_cast<velt::boardio::CpinFUSIONController*>(entry.get());
        clocks.push_back(std::make_unique<CallbackClock>());
        board->EnableKeyMatrix(true, CallbackClock::OnSwitch, clocks.back().get(), true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start reports
    const std::chrono::seconds window(state.range(0));
    for (auto _ : state) {
        const double cpu_before = ProcessCpuSeconds();
        const auto wall_before = Clock::now();
        std::this_thread::sleep_for(window);
        const double cpu = ProcessCpuSeconds() - cpu_before;
        const std::chrono::duration<double> wall = Clock::now() - wall_before;
        state.counters["cpu_ms_per_min"] = cpu * 1000.0 * 60.0 / wall.count();
        state.counters["cpu_percent"] = 100.0 * cpu / wall.count();
    }
    for (const auto& [key, entry] : boards.Boards()) {
        static_cast<velt::boardio::CpinFUSIONController*>(entry.get())->EnableKeyMatrix(false);
    }
}
BENCHMARK(BM_FourIdleBoardsCpuPerMinute)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// One board's information from its EEPROM (forced, so every iteration reads
// the EEPROM): 7 EEPROM reads of two I2C round trips each, the I2C function
// switched on and off, the cross-process lock with its 5 ms settling pause.
void BM_ReadBoardInfoFromEEPROM(benchmark::State& state) {
    BenchFolders::Get();
    Vboard vboard({"331A:00001234"});
    if (!vboard.Started() || !WaitForBoards(1)) {
        state.SkipWithError("velt-vboard did not start");
        return;
    }
    velt::boardio::CpinFUSIONControllers boards(velt::boardio::CpinFUSIONController::Factory());
    if (!boards.OpenAll()) {
        state.SkipWithError("no board");
        return;
    }
    auto* board = FirstBoard(boards);
    if (state.range(0) == 0) {
        velt::boardio::BoardTiming timing;
        timing.global_lock_settle = std::chrono::milliseconds(0);
        board->SetTiming(timing);
    }
    for (auto _ : state) {
        if (!board->ReadBoardInfo(true)) {
            state.SkipWithError("read failed");
            break;
        }
    }
}
BENCHMARK(BM_ReadBoardInfoFromEEPROM)
    ->Arg(5)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

}  // namespace
