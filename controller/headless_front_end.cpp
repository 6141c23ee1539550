#include "headless_front_end.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "core/main_dialog.h"
#include "core/velt_cdu_app.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/named_objects.h"

namespace {

class HeadlessView : public CMainWindowView {
public:
    explicit HeadlessView(LogWriter& log) : log_(log) {}
    void SetModuleNameText(const std::string& text) override {
        log_.WriteLog(0, "CVELTCDUDlg::SetModuleNameText", "Configuration: %s\n", text.c_str());
        std::printf("velt-cdu: module: %s\n", text.c_str());
        std::fflush(stdout);
    }
    bool RunConfigurationDialog(CVELTCDUDlg&) override {
        log_.WriteLog(0, "CVELTCDUDlg::ShowConfiguration",
                      "No configuration dialog without a window system: cancelled\n");
        std::fprintf(stderr,
                     "velt-cdu: the configuration dialog needs the window front end; edit the "
                     "settings file instead\n");
        return false;
    }

private:
    LogWriter& log_;
};

// Boxes go to stderr with their default answer, and into the log.
class LoggingMessageBoxProvider : public velt::platform::MessageBoxProvider {
public:
    explicit LoggingMessageBoxProvider(LogWriter& log) : log_(log) {}
    int32_t Show(const velt::platform::MessageBoxRequest& request) override {
        const int32_t answer = fallback_.Show(request);
        log_.WriteLog(1, "MessageBox", "%s: %s (answered %s)\n", request.caption.c_str(),
                      request.text.c_str(),
                      std::string(velt::platform::MessageBoxAnswerName(answer)).c_str());
        return answer;
    }

private:
    LogWriter& log_;
    velt::platform::DefaultMessageBoxProvider fallback_;
};

// Turns SIGINT and SIGTERM into the orderly stop, and a second one into an
// end at once. The signals are blocked in every thread (set before any
// thread starts) and read from a signalfd.
class SignalWatcher {
public:
    SignalWatcher(const sigset_t& signals, std::function<void()> stop,
                  std::function<void()> stop_at_once)
        : fd_(signalfd(-1, &signals, SFD_CLOEXEC)),
          thread_([this, stop = std::move(stop), stop_at_once = std::move(stop_at_once)] {
              Watch(stop, stop_at_once);
          }) {}
    ~SignalWatcher() {
        stop_watching_.Set();
        thread_.join();
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    void Watch(const std::function<void()>& stop, const std::function<void()>& stop_at_once) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_watching_.WaitFd(), POLLIN, 0}};
        int signals_seen = 0;
        while (fd_ >= 0 && poll(fds, 2, -1) >= 0) {
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            signalfd_siginfo info{};
            if ((fds[0].revents & POLLIN) == 0 || read(fd_, &info, sizeof(info)) != sizeof(info)) {
                continue;
            }
            if (++signals_seen == 1) {
                stop();
            } else {
                stop_at_once();
                return;
            }
        }
    }

    int fd_;
    velt::platform::Event stop_watching_{velt::platform::EventReset::kManual};
    std::thread thread_;
};

}  // namespace

int RunHeadless() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CVELTCDUApp app;
    std::string error;
    switch (app.InitInstance(&error)) {
        case CVELTCDUApp::Start::kAnotherCopyRuns:
            return 0;
        case CVELTCDUApp::Start::kFailed:
            std::fprintf(stderr, "velt-cdu: cannot start: %s\n", error.c_str());
            return 1;
        case CVELTCDUApp::Start::kRun:
            break;
    }

    velt::platform::EventLoop loop;
    CVELTCDUDlg dialog(nullptr, &loop);
    HeadlessView view(dialog.Log());
    dialog.SetView(&view);
    LoggingMessageBoxProvider boxes(dialog.Log());
    velt::platform::SetMessageBoxProvider(&boxes);
    if (!dialog.CreateMainWindow()) {
        std::fprintf(stderr, "velt-cdu: cannot create the controller window\n");
        velt::platform::SetMessageBoxProvider(nullptr);
        return 1;
    }
    int exit_code = 0;
    {
        // The stop runs on the window thread while the window still takes
        // requests: a module that sends one while it is stopped, from a board
        // thread or from Uninitialize, gets its answer.
        const auto stop = [&loop, &dialog] {
            std::printf("velt-cdu: shutting down\n");
            std::fflush(stdout);
            dialog.OnDestroy();
            dialog.DestroyMainWindow();
            loop.Quit(0);
        };
        SignalWatcher watcher(
            signals,
            [&loop, &dialog, stop] {
                dialog.RequestStop();
                loop.Post(stop);
            },
            [&loop] { loop.Quit(0); });
        loop.Post([&dialog] {
            if (!dialog.OnInitDialog()) {
                return;  // stopped during its start-up delay
            }
            std::printf("velt-cdu: running with %zu board(s); Ctrl+C ends it\n",
                        dialog.BoardCount());
            std::fflush(stdout);
        });
        exit_code = loop.Run();
    }
    // After a second signal the loop has ended early: what the stop has not
    // done yet is done here, and requests sent meanwhile fail at once.
    dialog.DestroyMainWindow();
    dialog.OnDestroy();
    dialog.SetView(nullptr);
    velt::platform::SetMessageBoxProvider(nullptr);
    return exit_code;
}
