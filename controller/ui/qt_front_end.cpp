#include "qt_front_end.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "app_icons.h"
#include "controller_window.h"
#include "core/velt_cdu_app.h"
#include "platform/message_box.h"
#include "platform/owned_thread.h"
#include "platform/unique_fd.h"
#include "qt_dispatcher.h"
#include "qt_message_box_provider.h"
#include "ui/config/config_dlg_runner.h"

namespace velt::ui {
namespace {

void Status(const std::string& line) {
    std::fprintf(stderr, "velt-cdu: %s\n", line.c_str());
    std::fflush(stderr);
}

// SIGINT and SIGTERM, read from a signalfd on a thread of their own: the
// first ends the main dialog in order on the window thread, a second ends
// the process at once, even when the window thread is stuck in a module.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        // Before any thread starts, so that every thread blocks them.
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        fd_.Reset(signalfd(-1, &signals_, SFD_CLOEXEC));
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Watch(ControllerWindow& window, QtDispatcher& dispatcher) {
        if (!fd_.Valid()) return false;
        return thread_.Start([this, &window, &dispatcher](velt::platform::Event& stop) {
            WatchUntil(stop, window, dispatcher);
        });
    }
    // Before the window goes: the watcher posts to it.
    void Stop() { thread_.Stop(); }

private:
    void WatchUntil(velt::platform::Event& stop, ControllerWindow& window,
                    QtDispatcher& dispatcher) {
        pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {stop.WaitFd(), POLLIN, 0}};
        int seen = 0;
        while (poll(fds, 2, -1) >= 0 && (fds[1].revents & POLLIN) == 0) {
            signalfd_siginfo info{};
            if ((fds[0].revents & POLLIN) == 0 ||
                read(fd_.Get(), &info, sizeof info) != sizeof info) {
                continue;
            }
            if (++seen > 1) {
                Status("second stop signal: ending at once");
                _exit(128 + static_cast<int>(info.ssi_signo));
            }
            Status("shutting down");
            window.RequestStop();
            dispatcher.Post([&window] { window.EndDialog(0); });
        }
    }

    sigset_t signals_{};
    velt::platform::UniqueFd fd_;
    velt::platform::OwnedThread thread_;  // last: stopped first
};

// A start that throws ends the program with 1 instead of leaving it
// running and serving nothing.
void StartOrEnd(ControllerWindow& window) {
    try {
        if (window.Start()) {
            std::printf("velt-cdu: running with %zu board(s); the tray icon's menu has Exit\n",
                        window.BoardCount());
            std::fflush(stdout);
        }
        return;
    } catch (const std::exception& error) {
        Status(std::string("cannot start: ") + error.what());
    } catch (...) {
        Status("cannot start: an unknown failure");
    }
    window.EndDialog(1);
}

}  // namespace

int RunWithWindows(int argc, char** argv) {
    StopSignals stop_signals;
    CVELTCDUApp app;
    std::string error;
    switch (app.InitInstance(&error)) {
        case CVELTCDUApp::Start::kAnotherCopyRuns:
            return 0;
        case CVELTCDUApp::Start::kFailed:
            Status("cannot start: " + error);
            return 1;
        case CVELTCDUApp::Start::kRun:
            break;
    }

    QApplication qt(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velt-cdu"));
    QApplication::setDesktopFileName(QStringLiteral("velt-cdu"));
    QApplication::setWindowIcon(ProgramIcon());
    // The program lives on in the tray with every window hidden.
    QApplication::setQuitOnLastWindowClosed(false);

    QtDispatcher dispatcher;
    QtMessageBoxProvider boxes(dispatcher);
    velt::platform::SetMessageBoxProvider(&boxes);
    int exit_code = 1;
    {
        ControllerWindow window(&dispatcher);
        window.SetConfigDialogFactory(&MakeConfigDlg);
        window.SetEndingHook([&boxes] { boxes.AnswerDefaults(); });
        if (!dispatcher.IsBound() || !window.CreateWindows()) {
            Status("cannot create the controller window");
        } else if (!stop_signals.Watch(window, dispatcher)) {
            // Nothing could stop the program but a kill: do not start it.
            Status("cannot watch for stop signals");
        } else {
            dispatcher.Post([&window] { StartOrEnd(window); });
            exit_code = dispatcher.Run();
        }
        stop_signals.Stop();
    }
    velt::platform::SetMessageBoxProvider(nullptr);
    return exit_code;
}

}  // namespace velt::ui
