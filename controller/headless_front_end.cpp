#include "headless_front_end.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/main_dialog.h"
#include "core/velt_cdu_app.h"
#include "platform/event_loop.h"
#include "platform/message_box.h"
#include "platform/named_objects.h"
#include "platform/owned_thread.h"
#include "platform/unique_fd.h"

namespace {

void Status(const std::string& line) {
    std::fprintf(stderr, "velt-cdu: %s\n", line.c_str());
    std::fflush(stderr);
}

// The main dialog without a window system: it is its own view, says on
// standard error what it does, and lets a second signal switch the outputs
// off from another thread when that cannot wait.
class HeadlessDialog : public CVELTCDUDlg, public CMainWindowView {
public:
    explicit HeadlessDialog(velt::platform::Dispatcher* dispatcher)
        : CVELTCDUDlg(nullptr, dispatcher) {
        SetView(this);
    }
    ~HeadlessDialog() override { SetView(nullptr); }

    void SetModuleNameText(const std::string& text) override {
        log_.WriteLog(0, "CVELTCDUDlg::SetModuleNameText", "Configuration: %s\n", text.c_str());
    }
    bool RunConfigurationDialog(CVELTCDUDlg&) override {
        log_.WriteLog(0, "CVELTCDUDlg::ShowConfiguration",
                      "No configuration dialog without a window system: cancelled\n");
        Status(
            "no configuration dialog without a window: 'velt-cdu --help' lists the setup "
            "commands");
        return false;
    }
    void ShowStatus(const std::string& line) override { Status(line); }
    void BoardTableFilled() override { ReportBoardChanges(); }

    // Window-thread work runs holding the boards lock.
    template <typename Work>
    auto WithBoards(Work&& work) {
        std::lock_guard<std::recursive_mutex> guard(boards_lock_);
        return work();
    }

    // The window modules address, its handler run holding the boards lock.
    bool CreateWindow() {
        using namespace velt::platform;
        if (dispatcher_ == nullptr) {
            return false;
        }
        window_ = CreateMessageWindow(*dispatcher_, velt::module::kControllerWindowClass,
                                      velt::module::kControllerWindowCaption,
                                      [this](MessageId message, WParam wparam, LParam lparam) {
                                          return WithBoards([&] {
                                              const LResult result =
                                                  WindowProc(message, wparam, lparam);
                                              ReportBoardChanges();
                                              return result;
                                          });
                                      });
        return window_ != kNoWindow;
    }

    bool Start() {
        return WithBoards([this] {
            SetupFilePaths();
            Status("settings file: " + Settings().path());
            SaySettingsFileSkipped(Settings().path());
            if (!OnInitDialog()) {
                return false;  // stopped during its start-up delay
            }
            ReportBoardChanges();
            return true;
        });
    }

    // From another thread, at a second signal: outputs off, but only when
    // the window thread is not using the boards (it may be stuck there).
    bool TrySwitchOutputsOff() {
        std::unique_lock<std::recursive_mutex> guard(boards_lock_, std::try_to_lock);
        if (!guard.owns_lock()) {
            return false;
        }
        for (auto& [key, entry] : boards_) {
            if (entry.controller != nullptr) {
                SwitchOutputsOff(entry);
            }
        }
        return true;
    }

private:
    // The settings reader gives the defaults for anything but a regular
    // file; say so once, so that ignored settings do not go unexplained.
    static void SaySettingsFileSkipped(const std::string& path) {
        struct stat info {};
        if (!path.empty() && stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            Status("settings file skipped: it is not a regular file; the defaults apply");
        }
    }

    // Says which boards arrived or left since it last looked.
    void ReportBoardChanges() {
        std::map<std::string, std::string> now;
        for (const auto& [key, entry] : boards_) {
            now[key] = entry.board_type;
        }
        if (!reported_) {
            for (const auto& [key, type] : now) {
                Status("board " + key + " (" + type + ") found");
            }
            if (now.empty()) {
                Status("no CDU board found; waiting for one to arrive");
            }
        } else {
            for (const auto& [key, type] : *reported_) {
                if (now.count(key) == 0) {
                    Status("board " + key + " (" + type + ") left");
                }
            }
            for (const auto& [key, type] : now) {
                if (reported_->count(key) == 0) {
                    Status("board " + key + " (" + type + ") arrived");
                }
            }
        }
        reported_ = std::move(now);
    }

    // Guards the board table against the second signal's outputs-off; the
    // window thread holds it (recursively) for all its work.
    std::recursive_mutex boards_lock_;
    std::optional<std::map<std::string, std::string>> reported_;  // window thread only
};

// Boxes are answered with their default, in one status line and the log.
class LoggingMessageBoxProvider : public velt::platform::MessageBoxProvider {
public:
    explicit LoggingMessageBoxProvider(LogWriter& log) : log_(log) {}
    int32_t Show(const velt::platform::MessageBoxRequest& request) override {
        const int32_t answer = velt::platform::DefaultMessageBoxAnswer(request);
        const std::string answer_name(velt::platform::MessageBoxAnswerName(answer));
        log_.WriteLog(1, "MessageBox", "%s: %s (answered %s)\n", request.caption.c_str(),
                      request.text.c_str(), answer_name.c_str());
        std::string text = request.text;
        for (auto& c : text) {
            c = c == '\n' ? ' ' : c;
        }
        Status(request.caption + ": " + text + " (answered " + answer_name + ")");
        return answer;
    }

private:
    LogWriter& log_;
};

// Ends the process even when switching the outputs off hangs in a board:
// a timer whose signal's default action ends it. 0 disarms it.
void SetExitBackstop(int milliseconds) {
    std::signal(SIGALRM, SIG_DFL);
    itimerval timer{};
    timer.it_value.tv_sec = milliseconds / 1000;
    timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// Turns SIGINT and SIGTERM into the orderly stop, and a second one into an
// end at once. The signals are blocked in every thread (set before any
// thread starts) and read from a signalfd.
class SignalWatcher {
public:
    SignalWatcher(const sigset_t& signals, std::function<void()> stop,
                  std::function<void(int signal)> end_at_once)
        : fd_(signalfd(-1, &signals, SFD_CLOEXEC)) {
        if (!fd_.Valid()) {
            error_ = std::string("no signal descriptor: ") + std::strerror(errno);
            return;
        }
        thread_.Start(
            [this, stop = std::move(stop), end_at_once = std::move(end_at_once)](
                velt::platform::Event& stop_watching) { Watch(stop_watching, stop, end_at_once); },
            &error_);
    }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Empty while the signals are watched, else why not.
    const std::string& Error() const { return error_; }

private:
    void Watch(velt::platform::Event& stop_watching, const std::function<void()>& stop,
               const std::function<void(int)>& end_at_once) {
        pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {stop_watching.WaitFd(), POLLIN, 0}};
        int signals_seen = 0;
        while (poll(fds, 2, -1) >= 0) {
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            signalfd_siginfo info{};
            if ((fds[0].revents & POLLIN) == 0 ||
                read(fd_.Get(), &info, sizeof(info)) != sizeof(info)) {
                continue;
            }
            if (++signals_seen == 1) {
                stop();
            } else {
                end_at_once(static_cast<int>(info.ssi_signo));
                return;
            }
        }
    }

    velt::platform::UniqueFd fd_;
    std::string error_;
    velt::platform::OwnedThread thread_;  // last: stopped first
};

// The second signal: whatever the window thread is doing, the process ends
// now; the status of a process that a signal ended.
[[noreturn]] void EndAtOnce(HeadlessDialog& dialog, int signal) {
    Status("second stop signal: ending at once");
    SetExitBackstop(500);
    if (!dialog.TrySwitchOutputsOff()) {
        Status("the boards were busy: their outputs were left as they were");
    }
    SetExitBackstop(0);
    _exit(128 + signal);
}

// A start that throws must not leave the process running and serving
// nothing (the dispatcher would swallow the exception).
enum class Started { kRunning, kStopped, kFailed };

Started StartOrSayWhy(HeadlessDialog& dialog) {
    try {
        // False: a stop came during the start-up delay and is on its way.
        return dialog.Start() ? Started::kRunning : Started::kStopped;
    } catch (const std::exception& error) {
        Status(std::string("cannot start: ") + error.what());
    } catch (...) {
        Status("cannot start: an unknown failure");
    }
    return Started::kFailed;
}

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
            Status("VELT-CDU is already running; this copy ends");
            return 0;
        case CVELTCDUApp::Start::kFailed:
            Status("cannot start: " + error);
            return 1;
        case CVELTCDUApp::Start::kRun:
            break;
    }

    velt::platform::EventLoop loop;
    HeadlessDialog dialog(&loop);
    LoggingMessageBoxProvider boxes(dialog.Log());
    velt::platform::SetMessageBoxProvider(&boxes);
    if (!dialog.CreateWindow()) {
        Status("cannot create the controller window");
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
            dialog.WithBoards([&dialog] {
                dialog.OnDestroy();
                dialog.DestroyMainWindow();
            });
            loop.Quit(0);
        };
        SignalWatcher watcher(
            signals,
            [&loop, &dialog, stop] {
                dialog.RequestStop();
                loop.Post(stop);
            },
            [&dialog](int signal) { EndAtOnce(dialog, signal); });
        if (!watcher.Error().empty()) {
            // Nothing could stop the program but a kill: do not start it.
            Status("cannot watch for stop signals: " + watcher.Error());
            dialog.DestroyMainWindow();
            velt::platform::SetMessageBoxProvider(nullptr);
            return 1;
        }
        loop.Post([&dialog, &loop] {
            const Started started = StartOrSayWhy(dialog);
            if (started == Started::kFailed) {
                loop.Quit(1);
            }
            if (started != Started::kRunning) {
                return;
            }
            std::printf("velt-cdu: running with %zu board(s); Ctrl+C ends it\n",
                        dialog.BoardCount());
            std::fflush(stdout);
        });
        exit_code = loop.Run();
    }
    dialog.DestroyMainWindow();
    dialog.OnDestroy();
    velt::platform::SetMessageBoxProvider(nullptr);
    return exit_code;
}
