#pragma once

// The controller rig of the process benchmarks: velt-vboard and
// velt-cdu --headless with RecordingModule in a private folder, and a
// watcher of the module's calls file.

#include <sys/inotify.h>

#include <memory>

#include "bench_processes.h"

namespace velt::bench {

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

}  // namespace velt::bench
