// Start-up of velt-cdu with its windows, under a private Xvfb with a tray
// host (trayer): from the start of the process to its icon in the tray, and
// to "running with 4 board(s)" (boards open, module loaded), with 4 virtual
// boards and Delay 0. The target for the icon is under 0.5 s.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "controller_rig.h"
#include "test_support/private_x_server.h"

// Last: Xlib's macros collide with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace velt::bench;

// Returns res_class from the window's class hint, or an empty string when the window has none. The
// class is copied into a std::string before both Xlib strings are freed.
std::string ClassOf(Display* x, Window window) {
    XClassHint hint{};
    if (XGetClassHint(x, window, &hint) == 0) return {};
    std::string name = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return name;
}

// True when a window of velt-cdu sits inside another program's window
// (the tray host has embedded the icon).
bool IconEmbedded(Display* x, Window window, bool under_root) {
    // Depth-first walk below window. Windows directly under the root are never matched by class,
    // only their descendants, so a velt-cdu window counts only once it sits inside some other
    // top-level window. Callers pass under_root as true only for the root.
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // On failure nothing was allocated, and the window counts as not holding the icon.
    if (XQueryTree(x, window, &root, &parent, &children, &count) == 0) return false;
    bool found = false;
    // Stops at the first match. children is freed after the loop either way.
    for (unsigned int i = 0; i < count && !found; ++i) {
        found = (!under_root && ClassOf(x, children[i]) == "velt-cdu") ||
                IconEmbedded(x, children[i], false);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Xvfb and trayer for the whole benchmark.
struct Desktop {
    // Lives as long as the Desktop; trayer and the display connection depend on it.
    velt::test::PrivateXServer xserver;
    std::unique_ptr<ChildProcess> trayer;
    Display* x = nullptr;
    std::string error;

    explicit Desktop(const fs::path& folder) {
        if (!xserver.Started()) {
            error = "Xvfb did not start";
            return;
        }
        // Removed from this process's environment before trayer and velt-cdu are started.
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // May be null. Every later use of x checks it, and a null x ends in "no tray host".
        x = XOpenDisplay(xserver.display().c_str());
        trayer =
            std::make_unique<ChildProcess>("/usr/bin/trayer", std::vector<std::string>{},
                                           ChildOptions{.error_file = folder / "trayer.stderr"});
        // A tray host announces itself by owning the system tray selection for screen 0. The loop
        // polls for an owner every 10 ms for up to 10 s.
        const Atom selection = x ? XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False) : None;
        const double deadline = MonotonicSeconds() + 10;
        while (x != nullptr && XGetSelectionOwner(x, selection) == None &&
               MonotonicSeconds() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (x == nullptr || XGetSelectionOwner(x, selection) == None) error = "no tray host";
    }
    ~Desktop() {
        if (x != nullptr) XCloseDisplay(x);
    }
};

// Each iteration starts velt-cdu, then checks the window tree every 1 ms for up to 10 s for the
// embedded icon. It then waits up to 10 s for the "running with 4 board" line. Only iterations
// that see both enter the timings; the others count as failures.
void BM_WindowsStartUpToTrayIcon(benchmark::State& state) {
    Rig rig(4);
    Desktop desktop(rig.folder.path());
    if (!rig.error.empty() || !desktop.error.empty()) {
        state.SkipWithError((rig.error + desktop.error).c_str());
        return;
    }
    std::vector<double> to_icon;
    std::vector<double> to_running;
    int failures = 0;
    for (auto _ : state) {
        const double start = MonotonicSeconds();
        ChildProcess controller(rig.build / "bin" / "velt-cdu", {},
                                ChildOptions{.error_file = rig.folder.path() / "cdu.stderr"});
        double icon = -1;
        while (MonotonicSeconds() < start + 10) {
            if (IconEmbedded(desktop.x, DefaultRootWindow(desktop.x), true)) {
                icon = MonotonicSeconds();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool running = controller.WaitForLine("running with 4 board", 10000).has_value();
        const double end = MonotonicSeconds();
        if (icon < 0 || !running) {
            ++failures;
        } else {
            to_icon.push_back(icon - start);
            to_running.push_back(end - start);
        }
        // Without an icon, the time falls back to the whole wait. Stopping velt-cdu is kept
        // outside the timing.
        state.SetIterationTime(icon < 0 ? end - start : icon - start);
        state.PauseTiming();
        controller.Signal(SIGTERM);
        controller.Wait(5000);
        state.ResumeTiming();
    }
    double median = 0;
    double p99 = 0;
    double max = 0;
    // p99 is filled but not reported.
    SortedPercentiles(to_icon, median, p99, max);
    state.counters["icon_median_ms"] = median * 1e3;
    state.counters["icon_max_ms"] = max * 1e3;
    SortedPercentiles(to_running, median, p99, max);
    state.counters["running_median_ms"] = median * 1e3;
    state.counters["running_max_ms"] = max * 1e3;
    state.counters["failures"] = failures;
}

BENCHMARK(BM_WindowsStartUpToTrayIcon)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
