// Kind 2 and kind 4 delivery of a 10-key script to a window: the time per
// key beyond the X server round trips the delivery waits for. The fixed
// waits of kind 4 (1 ms and 5 ms around CTRL) are not counted. Needs an X
// server: run it as `xvfb-run -a keyfeed_delivery_bench`.
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "keyfeed/send_text.h"
#include "platform/x11/x11_display.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kKeys = 10;

// A top-level window whose own client reads (and drops) the keys it gets.
class TargetWindow {
public:
    TargetWindow() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~TargetWindow() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    TargetWindow(const TargetWindow&) = delete;
    TargetWindow& operator=(const TargetWindow&) = delete;

    bool ok() const { return display_ != nullptr; }
    unsigned long id() const { return window_; }
    void Drain() {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

private:
    Display* display_;
    Window window_ = 0;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Percentile99(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

double Microseconds(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// `round_trips`: how many the script's delivery waits for.
void DeliverScript(benchmark::State& state, int32_t kind, const std::string& script,
                   int round_trips) {
    TargetWindow target;
    velt::platform::x11::X11Display display;
    if (!target.ok() || !display.Connected()) {
        state.SkipWithError("no X server (run under xvfb-run -a)");
        return;
    }
    std::vector<double> trips;
    for (int i = 0; i < 2000; ++i) {
        const auto start = Clock::now();
        display.RoundTrip();
        trips.push_back(Microseconds(Clock::now() - start));
    }
    const double round_trip_us = Median(trips);
    std::vector<double> beyond_per_key;
    for (auto _ : state) {
        CSendText engine(display, [](int) {});
        const auto start = Clock::now();
        benchmark::DoNotOptimize(engine.SendText(target.id(), kind, script, 0, 0));
        const double total = Microseconds(Clock::now() - start);
        beyond_per_key.push_back((total - round_trips * round_trip_us) / kKeys);
        state.PauseTiming();
        target.Drain();
        state.ResumeTiming();
    }
    state.counters["round_trip_us"] = round_trip_us;
    state.counters["beyond_rt_us_per_key_median"] = Median(beyond_per_key);
    state.counters["beyond_rt_us_per_key_p99"] = Percentile99(beyond_per_key);
}

// Ten letters: a KeyPress and a KeyRelease each, both waited for.
void BM_Kind2TenKeys(benchmark::State& state) {
    DeliverScript(state, 2, "abcdefghij", 2 * kKeys);
}

// CTRL, F1 and eight letters; CTRL is also synthesised down and up (two
// more waits).
void BM_Kind4TenKeys(benchmark::State& state) {
    DeliverScript(state, 4, "<CTRL><F1></CTRL>abcdefgh", 2 * kKeys + 2);
}

BENCHMARK(BM_Kind2TenKeys)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_Kind4TenKeys)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
