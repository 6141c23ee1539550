#pragma once

// The controller rig of the process benchmarks: velt-vboard and
// velt-cdu --headless with RecordingModule in a private folder, and a
// watcher of the module's calls file.

#include <memory>

#include "bench_processes.h"
#include "test_support/call_log.h"

namespace velt::bench {

// The CLOCK_MONOTONIC time the module's next call starting with `prefix`
// was seen, or a negative value on time-out. Earlier calls are taken.
inline double WaitForCall(test::CallLog& calls, const std::string& prefix, int timeout_ms = 3000) {
    return calls.TakeNext(prefix, timeout_ms) ? MonotonicSeconds() : -1;
}

// velt-vboard with `boards` boards and velt-cdu --headless using
// RecordingModule, everything in a private temporary folder.
struct Rig {
    TempFolder folder{"velt-bench"};
    PrivateEnvironment env{folder.path()};
    fs::path build = BuildFolder();
    fs::path calls = folder.path() / "calls.log";
    fs::path requests = folder.path() / "requests.txt";
    std::vector<std::string> serials;
    std::unique_ptr<VboardRunner> vboard;
    std::unique_ptr<ChildProcess> controller;
    std::unique_ptr<Control> control;
    std::unique_ptr<test::CallLog> watcher;
    std::string error;

    explicit Rig(int boards) : serials(Serials(boards)) {
        setenv("VELT_TEST_MODULE_LOG", calls.c_str(), 1);
        setenv("VELT_TEST_MODULE_REQUESTS", requests.c_str(), 1);
        setenv("VELT_TEST_MODULE_NAMES", "Bench Module,Left,Right", 1);
        const fs::path settings = env.config / "Quillmark Limited" / "VELT-CDU";
        fs::create_directories(settings);
        std::ofstream ini(settings / "VELT-CDU.INI");
        ini << "[Configuration]\r\nModule="
            << (build / "test-modules" / "RecordingModule.so").string()
            << "\r\nDelay=0\r\n[Assignments]\r\n";
        for (const auto& serial : serials) {
            ini << serial << "=1\r\n";
        }
        ini.close();
        watcher = std::make_unique<test::CallLog>(calls);
        vboard = std::make_unique<VboardRunner>(
            env.vboards, BoardSetups(serials),
            ChildOptions{.error_file = folder.path() / "vboard.stderr"});
        if (!vboard->Banner().starts_with("velt-vboard: " + std::to_string(boards) + " board")) {
            error = "velt-vboard did not start: " + vboard->Banner();
            return;
        }
        control = std::make_unique<Control>(env.vboards / "control.sock");
        if (!control->ok()) {
            error = "no control socket";
        }
    }

    bool StartController(int timeout_ms = 20000) {
        controller = std::make_unique<ChildProcess>(
            build / "bin" / "velt-cdu", std::vector<std::string>{"--headless"},
            ChildOptions{.error_file = folder.path() / "cdu.stderr"});
        const std::string wanted = "running with " + std::to_string(serials.size()) + " board";
        if (!controller->WaitForLine(wanted, timeout_ms)) {
            error = "velt-cdu did not report '" + wanted + "': " + controller->Output();
            return false;
        }
        return true;
    }

    static int Id(const std::string& serial) {
        return static_cast<int>(std::stoul(serial, nullptr, 16));
    }
};

}  // namespace velt::bench
