// A click on a virtual panel until the test window shows the key green, under
// a private Xvfb: velt-vboard --gui with a "3302" and a "331A" board and
// velt-cdu with PanelTester, as the demo runs them.
//
//  BM_PanelClickToTestWindowPaint/N  board N (0: "3302", 1: "331A"). From an
//      XTest button press on the key's centre (after the server has taken
//      it) until an XGetImage of the test window's key indicator, read every
//      millisecond, is mostly green: board timing, controller, module and
//      the window's paint included. The button goes up once the key is
//      green, outside the timing. Keys go round the ones placed alike in
//      both layouts; once each is green the test window's "&Reset" button
//      turns them red again (outside the timing). Counters: median, p99,
//      max and the first click in ms. The target is a p99 under 30 ms.
//
// Benchmarks measure; they assert nothing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "cdupanel/panel_layout.h"
#include "cdupanel/panel_painter.h"
#include "test_support/panel_demo.h"

namespace {

using namespace velt::bench;
using velt::test::DemoBoard;
using velt::test::PanelDemo;

constexpr double kTimeoutSeconds = 2.0;
constexpr double kFace = 0.4;

// Keys with the same place in both layouts, so that the click lands
// whichever layout the virtual panel shows.
std::vector<int> SteadyKeys() {
    std::vector<int> keys;
    for (const int number : velt::cdupanel::AllSwitches()) {
        if (velt::cdupanel::KeyInLayout(number, velt::cdupanel::Layout::kBoeing) &&
            velt::cdupanel::AirbusLift(number) == 0) {
            keys.push_back(number);
        }
    }
    return keys;
}

class Indicator {
public:
    Indicator(PanelDemo& demo, const DemoBoard& board) : demo_(demo), board_(board) {}

    double Share(int key, const QColor& colour) {
        const QRect face = demo_.TesterKey(board_, key).adjusted(3, 3, -3, -3);
        return velt::test::ShareOfColour(demo_.Driver().Grab(demo_.TesterWindow(board_), face),
                                         colour.rgb());
    }

    // Reads every millisecond until the key shows `colour`; false after the limit.
    bool Await(int key, const QColor& colour, double limit_seconds) {
        const double deadline = MonotonicSeconds() + limit_seconds;
        while (Share(key, colour) <= kFace) {
            if (MonotonicSeconds() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    PanelDemo& demo_;
    const DemoBoard& board_;
};

void BM_PanelClickToTestWindowPaint(benchmark::State& state) {
    TempFolder root("velt-bench-panel");
    PrivateEnvironment environment(root.path());
    PanelDemo demo;
    if (const std::string problem = demo.Start(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const DemoBoard& board = velt::test::DemoBoards().at(static_cast<std::size_t>(state.range(0)));
    const auto panel = demo.PanelWindow(board);
    const auto tester = demo.TesterWindow(board);
    const QPoint reset = demo.TesterControl(board, velt::test::kTesterReset).center();
    Indicator indicator(demo, board);
    const std::vector<int> keys = SteadyKeys();

    std::vector<double> samples;
    int failures = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const int key = keys[n++ % keys.size()];
        if (n > 1 && key == keys.front()) {
            state.PauseTiming();
            demo.Driver().Click(tester, reset);
            indicator.Await(key, velt::cdupanel::kIdleKey, kTimeoutSeconds);
            state.ResumeTiming();
        }
        const QPoint centre = demo.PanelKeyCentre(board, key);
        const double start = MonotonicSeconds();
        demo.Driver().Press(panel, centre);
        const bool painted = indicator.Await(key, velt::cdupanel::kPressedKey, kTimeoutSeconds);
        const double elapsed = MonotonicSeconds() - start;
        demo.Driver().Release(panel, centre);
        if (!painted) {
            ++failures;
            state.SetIterationTime(kTimeoutSeconds);
            continue;
        }
        state.SetIterationTime(elapsed);
        samples.push_back(elapsed);
    }
    ReportMilliseconds(state, samples, "_ms");
    state.counters["failures"] = failures;
    state.counters["first_ms"] = samples.empty() ? -1 : samples.front() * 1e3;
}
BENCHMARK(BM_PanelClickToTestWindowPaint)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);

}  // namespace
