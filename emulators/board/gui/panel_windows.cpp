/*
 * Builds one BoardWindow per board, each posting its control lines to the emulator's loop, and a
 * ViewBridge that hands returning views to the window of the matching serial. Start installs the
 * emulator's view observer, queues a first PublishViews and runs the loop on its own thread. When
 * Run returns, the bridge's Finish makes the GUI thread quit the application. Stop asks the loop
 * to quit, joins the thread and drops the observer, so no later view reaches the bridge.
 * RunWithWindows makes the QApplication that RunWindows then runs.
 */
#include "panel_windows.h"

#include <QApplication>

#include "board_window.h"
#include "view_bridge.h"

namespace velt::vboard::gui {

namespace {

constexpr int kWindowGap = 8;  // pixels between the windows side by side

}  // namespace

PanelWindows::PanelWindows(Emulator& emulator, const std::vector<BoardSetup>& boards)
    : emulator_(emulator) {
    for (const auto& setup : boards) {
        windows_[setup.serial] =
            std::make_unique<BoardWindow>(setup, [&emulator](const std::string& line) {
                // The line is copied into the posted task and executed on the loop thread, not on
                // the GUI thread.
                emulator.Post([&emulator, line] { emulator.Execute(line); });
            });
    }
    bridge_ = std::make_unique<ViewBridge>(
        [this](const std::string& serial, const PanelView& view) {
            // Runs on the GUI thread from the bridge's event; a view for a serial without a window
            // is dropped.
            if (BoardWindow* window = Window(serial)) {
                window->SetView(view);
            }
        },
        [] { QCoreApplication::quit(); });
}

PanelWindows::~PanelWindows() {
    Stop();
}

bool PanelWindows::Start() {
    ViewBridge* bridge = bridge_.get();
    // The observer holds a raw bridge pointer, so it is cleared in Stop and on the failure path
    // below.
    emulator_.SetViewObserver([bridge](const std::string& serial, const PanelView& view) {
        bridge->Deliver(serial, view);
    });
    // Queued before the thread starts, so every window gets a first view as soon as the loop runs.
    emulator_.Post([this] { emulator_.PublishViews(); });
    const bool started = loop_thread_.Start([this, bridge](platform::Event&) {
        // Written on the loop thread; Stop reads it only after Join.
        loop_ran_ = emulator_.Run();
        bridge->Finish();
    });
    if (!started) {
        emulator_.SetViewObserver(nullptr);
        return false;
    }
    int left = 0;
    for (auto& [serial, window] : windows_) {
        // Side by side: without a window manager they would open on top of
        // each other, and a click would land on the window above.
        window->move(left, 0);
        window->show();
        // Example: two windows with 400-pixel-wide frames open at x = 0 and x = 408.
        left += window->frameGeometry().width() + kWindowGap;
    }
    return true;
}

bool PanelWindows::Stop() {
    if (loop_thread_.Running()) {
        emulator_.RequestQuit();
        loop_thread_.Join();
        // Cleared only after Join, when no loop thread can call the observer any more.
        emulator_.SetViewObserver(nullptr);
    }
    // When the thread never ran or was already joined, the last result is returned, true at first.
    return loop_ran_;
}

BoardWindow* PanelWindows::Window(const std::string& serial) const {
    const auto it = windows_.find(serial);
    return it == windows_.end() ? nullptr : it->second.get();
}

int RunWindows(Emulator& emulator, const std::vector<BoardSetup>& boards) {
    QApplication::setQuitOnLastWindowClosed(true);
    PanelWindows windows(emulator, boards);
    if (!windows.Start()) {
        return 1;
    }
    // Closing the last window ends exec() as `quit` does.
    QApplication::exec();
    // The result of exec() is not used; the exit code depends only on whether the emulator's loop
    // failed.
    return windows.Stop() ? 0 : 1;
}

int RunWithWindows(Emulator& emulator, const std::vector<BoardSetup>& boards) {
    int argc = 1;
    char name[] = "velt-vboard";
    char* argv[] = {name, nullptr};
    // QApplication keeps referring to argc and argv, so both live in this frame for as long as
    // `app` does.
    QApplication app(argc, argv);
    return RunWindows(emulator, boards);
}

}  // namespace velt::vboard::gui
