#pragma once

// Helpers for the benchmarks that run the real programs of the build
// (velt-vboard, velt-cdu --headless) as child processes in a private
// temporary folder, on the test helpers for child processes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support/child_process.h"
#include "test_support/control_socket.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"

namespace velt::bench {

namespace fs = std::filesystem;

inline double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The build folder: the benchmark runs from <build>/bin (or <build>/bench).
inline fs::path BuildFolder() {
    if (const char* dir = std::getenv("VELT_BENCH_BUILD_DIR")) {
        return dir;
    }
    fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    for (fs::path p = here; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (fs::exists(p / "bin" / "velt-cdu")) {
            return p;
        }
    }
    return here.parent_path();
}

using TempFolder = velt::test::TempDir;

// Points this process (and so every child started later) at private
// runtime, settings and virtual board folders inside `root`.
struct PrivateEnvironment {
    fs::path runtime;
    fs::path config;
    fs::path vboards;
    explicit PrivateEnvironment(const fs::path& root)
        : runtime(root / "run"), config(root / "config"), vboards(root / "vboards") {
        fs::create_directories(runtime);
        fs::create_directories(config);
        fs::create_directories(vboards);
        chmod(runtime.c_str(), 0700);
        chmod(vboards.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("VELT_CDU_VBOARD_DIR", vboards.c_str(), 1);
    }
};

using velt::test::ChildOptions;
using velt::test::ChildProcess;
using velt::test::VboardRunner;

// utime + stime of a process in seconds, from /proc/PID/stat; -1 on failure.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(paren + 2));
    std::vector<std::string> values;
    std::string value;
    while (fields >> value) {
        values.push_back(value);
    }
    // Field 3 (state) is values[0]; utime is field 14, stime field 15.
    if (values.size() < 13) {
        return -1;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

// One connection to velt-vboard's or velt-simulator's control socket.
using Control = velt::test::ControlSocket;

// Boards for a run: alternately 331A and 3302, serials 0BE00001, 0BE00002, ...
inline std::vector<std::string> Serials(int count) {
    std::vector<std::string> serials;
    for (int i = 0; i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", 0x0BE00001u + static_cast<unsigned>(i));
        serials.push_back(text);
    }
    return serials;
}

inline std::vector<std::string> BoardSetups(const std::vector<std::string>& serials) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        args.push_back(std::string(i % 2 == 0 ? "331A:" : "3302:") + serials[i]);
    }
    return args;
}

inline void SortedPercentiles(std::vector<double> values, double& median, double& p99,
                              double& max) {
    if (values.empty()) {
        median = p99 = max = -1;
        return;
    }
    std::sort(values.begin(), values.end());
    median = values[values.size() / 2];
    // Nearest rank: the smallest value with at least 99 % at or below it.
    std::size_t rank = (values.size() * 99 + 99) / 100;
    p99 = values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
    max = values.back();
}

// Counters median<suffix>, p99<suffix> and max<suffix> in milliseconds from
// samples in seconds (suffix "_ms", say).
inline void ReportMilliseconds(benchmark::State& state, const std::vector<double>& samples_s,
                               const std::string& suffix) {
    double median = 0;
    double p99 = 0;
    double max = 0;
    SortedPercentiles(samples_s, median, p99, max);
    state.counters["median" + suffix] = median * 1e3;
    state.counters["p99" + suffix] = p99 * 1e3;
    state.counters["max" + suffix] = max * 1e3;
}

}  // namespace velt::bench
