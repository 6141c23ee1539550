// The configuration dialog in this process (offscreen unless a platform is
// chosen), on velt-vboard boards, with the main dialog's boards open and
// the dialog receiving their switches.
//
//  BM_KeyToInputPainted  press or release written to velt-vboard's control
//                        socket (CLOCK_MONOTONIC just before the write) until
//                        the board list's viewport begins a paint while the
//                        board's row shows "Input 13 down" or "Input 13 up".
//                        Boards alternate between a "331A" and a "3302".
//
// Benchmarks measure; they assert nothing about speed.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTableWidget>
#include <QTimer>

#include <fstream>
#include <memory>

#include "config_dlg.h"
#include "controller_rig.h"
#include "core/main_dialog.h"
#include "core/main_window_view.h"
#include "ui/qt_dispatcher.h"

namespace {

using namespace velt::bench;

// The switch that every iteration presses or releases; the board row is then expected to read
// "Input 13 down" or "Input 13 up".
constexpr int kKey = 13;
// Upper bound for one iteration's wait for the paint, in milliseconds; a failed iteration is
// charged this much (3 s) as its manual time.
constexpr int kTimeoutMs = 3000;

// A view with no window: it drops the module name text and never runs the configuration dialog, so
// the main dialog can run headless.
class NoView : public CMainWindowView {
public:
    void SetModuleNameText(const std::string&) override {}
    bool RunConfigurationDialog(CVELTCDUDlg&) override { return false; }
};

// Created once and never deleted; argc and argv are static because QApplication keeps them for its
// lifetime, and setenv's 0 keeps any platform already chosen instead of offscreen.
QApplication& Application() {
    static int argc = 1;
    static char name[] = "config_dialog_bench";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Notes the time of the first paint that shows the awaited text.
class PaintWatch : public QObject {
public:
    // The filter sits on the viewport because the table's cells are painted there, not on the
    // table widget itself.
    PaintWatch(QTableWidget& table, QEventLoop& loop) : table_(table), loop_(loop) {
        table_.viewport()->installEventFilter(this);
    }
    // Must be called before the key is sent; resetting painted_at_ to -1 keeps a paint from the
    // previous iteration from counting.
    void Await(int row, const QString& text) {
        row_ = row;
        text_ = text;
        painted_at_ = -1;
    }
    double PaintedAt() const { return painted_at_; }

protected:
    // Only the first paint after Await whose row shows the awaited text in column 1 is timed;
    // returning false lets the paint go on.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && painted_at_ < 0 && row_ >= 0 &&
            table_.item(row_, 1)->text() == text_) {
            painted_at_ = MonotonicSeconds();
            loop_.quit();
        }
        return false;
    }

private:
    QTableWidget& table_;
    QEventLoop& loop_;
    int row_ = -1;
    QString text_;
    double painted_at_ = -1;
};

void BM_KeyToInputPainted(benchmark::State& state) {
    Application();
    Rig rig(2);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const fs::path etc = rig.folder.path() / "etc";
    fs::create_directories(etc);
    // The dialog's module list comes from the build's test-modules folder, named in
    // etc/extra-modules and found through VELT_CDU_SYSCONFDIR.
    std::ofstream(etc / "extra-modules") << (rig.build / "test-modules").string() << "\n";
    setenv("VELT_CDU_SYSCONFDIR", etc.c_str(), 1);

    NoView view;
    velt::ui::QtDispatcher dispatcher;
    CVELTCDUDlg main(&view, &dispatcher);
    main.SetupFilePaths();
    main.OpenBoards();
    ConfigDlgContext context;
    context.board_keys = main.BoardKeys();
    context.settings_path = main.Settings().path();
    CConfigDlg dialog(context);
    if (context.board_keys.size() != rig.serials.size() || !dialog.OnInitDialog()) {
        state.SkipWithError("the boards or the module list did not come up");
        return;
    }
    dialog.show();
    main.AttachConfigDialog(&dialog);
    auto* table = dialog.findChild<QTableWidget*>("boards");
    QEventLoop loop;
    PaintWatch watch(*table, loop);
    // Single-shot, so a paint that never comes ends loop.exec() after kTimeoutMs instead of
    // hanging.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);

    std::vector<double> samples;
    int failures = 0;
    double first_failure = -1;
    std::size_t n = 0;
    for (auto _ : state) {
        // Each board gets a press then a release: n = 0,1 use row 0, n = 2,3 row 1, and n = 4
        // wraps back to row 0 with a press.
        const int row = static_cast<int>((n / 2) % context.board_keys.size());
        const std::string& serial = context.board_keys[static_cast<std::size_t>(row)];
        const bool press = n % 2 == 0;
        ++n;
        watch.Await(row, QString("Input %1 %2").arg(kKey).arg(press ? "down" : "up"));
        const double start = MonotonicSeconds();
        rig.control->Send(std::string(press ? "press " : "release ") + serial + " " +
                          std::to_string(kKey));
        timeout.start(kTimeoutMs);
        if (watch.PaintedAt() < 0) {
            loop.exec();
        }
        timeout.stop();
        // The "ok" is read only after the paint, so waiting for it is not part of the measured
        // time.
        const std::string answer = rig.control->ReadLine();
        if (watch.PaintedAt() < 0 || answer != "ok") {
            if (failures++ == 0) {
                // n was already incremented, so n - 1 is the index of the first failing iteration.
                first_failure = static_cast<double>(n - 1);
            }
            state.SetIterationTime(kTimeoutMs / 1000.0);
            continue;
        }
        state.SetIterationTime(watch.PaintedAt() - start);
        samples.push_back(watch.PaintedAt() - start);
    }
    // Detached before the boards close so no switch reaches the dialog while it is torn down.
    main.DetachConfigDialog();
    main.CloseBoards();
    ReportMilliseconds(state, samples, "_ms");
    state.counters["failures"] = failures;
    state.counters["first_failure_at"] = first_failure;
}
BENCHMARK(BM_KeyToInputPainted)->UseManualTime()->Iterations(400)->Unit(benchmark::kMillisecond);

}  // namespace
