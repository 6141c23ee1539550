// velt-simulator: the server side of the SimConnect network protocol for
// the calls the Simlink modules make, for tests and demos.
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "control_server.h"
#include "event_loop.h"
#include "platform/folders.h"
#include "sim_command_line.h"
#include "sim_server.h"
#include "simulator.h"
#include "unix_socket.h"

namespace {

namespace sim = velt::simulator;
using velt::platform::UniqueFd;

// The exit status for bad arguments, kept apart from 1, which setup failures return.
constexpr int kUsageError = 2;
// Like a PMDG aircraft, every area is set again ten times a second.
constexpr long kSetIntervalNs = 100'000'000;

// The first expiry comes after 100 ms and then one every 100 ms. The timer is set only for a valid
// fd, and Run checks validity before use.
UniqueFd SetTimer() {
    UniqueFd fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    const itimerspec every{{0, kSetIntervalNs}, {0, kSetIntervalNs}};
    if (fd.Valid()) {
        timerfd_settime(fd.Get(), 0, &every, nullptr);
    }
    return fd;
}

// SIGINT and SIGTERM end the loop like `quit`.
UniqueFd StopSignals() {
    // Blocking the two signals before signalfd means they arrive only through the fd, instead of
    // taking their default action of ending the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return UniqueFd(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
}

std::string ControlPath(const std::string& given, const std::string& bound, std::string& error) {
    if (!given.empty()) {
        return given;
    }
    const auto folder = velt::platform::RuntimeFolder();
    if (!folder.ok()) {
        error = folder.error;
        return "";
    }
    return folder.path + "/simulator-" + bound.substr(bound.rfind(':') + 1) + ".sock";
}

// Listening comes first, so that `bound` holds the real port when port 0 asks for a free one, and
// the control socket is named after it. A control path that another process answers on ends the
// run. The timer and signals join the loop only when all setup succeeded.
int Run(const sim::SimCommandLine& line) {
    velt::vboard::EventLoop loop;
    sim::Simulator simulator;
    sim::SimServer server(loop, simulator);
    std::string bound;
    std::string error = server.Listen(line.host, line.port, bound);
    const std::string control_path =
        error.empty() ? ControlPath(line.control_path, bound, error) : "";
    if (error.empty() &&
        velt::vboard::ProbeSocket(control_path, SOCK_STREAM) == velt::vboard::SocketProbe::kLive) {
        error = "another program answers on " + control_path;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "velt-simulator: %s\n", error.c_str());
        return 1;
    }
    // This is reached only when the probe found nothing there or a stale file, so only a leftover
    // file is removed before control.Open binds the path.
    unlink(control_path.c_str());
    // SayQuit queues its records, and FlushAll pushes them to the clients before the loop stops.
    const auto quit = [&] {
        simulator.SayQuit();
        server.FlushAll();
        loop.Stop();
    };
    velt::vboard::ControlServer control(loop, control_path, [&](std::string_view text) {
        const sim::ControlAnswer answer = simulator.Control(text);
        // Each control line is flushed at once, so its records go out before any drop or quit it
        // asks for.
        server.FlushAll();
        if (answer.action == sim::ControlAction::kDropAll) {
            server.DropAll();
        } else if (answer.action == sim::ControlAction::kQuit) {
            quit();
        }
        return answer.text;
    });
    error = control.Open();
    const UniqueFd timer = SetTimer();
    const UniqueFd signals = StopSignals();
    if (error.empty() && (!timer.Valid() || !signals.Valid())) {
        error = "cannot set up the timer or the signal handling";
    }
    if (error.empty()) {
        loop.Add(timer.Get(), EPOLLIN, [&](uint32_t) {
            uint64_t expirations = 0;
            // A positive read means at least one expiration; each tick sets every area again and
            // flushes the result.
            if (read(timer.Get(), &expirations, sizeof(expirations)) > 0) {
                simulator.SetAllAreas();
                server.FlushAll();
            }
        });
        // Any readiness on the signal fd quits; which signal it was is not read.
        loop.Add(signals.Get(), EPOLLIN, [&](uint32_t) { quit(); });
    }
    if (!error.empty()) {
        std::fprintf(stderr, "velt-simulator: %s\n", error.c_str());
        return 1;
    }
    std::printf("velt-simulator: listening on %s\nvelt-simulator: control socket %s; type 'help'\n",
                bound.c_str(), control_path.c_str());
    std::fflush(stdout);
    // This runs before loop.Run takes over.
    control.ReadUnwatchableInput();
    return loop.Run() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const auto line = sim::ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (line.help) {
        std::fputs(sim::SimUsageText().c_str(), stdout);
        return 0;
    }
    if (!line.error.empty()) {
        std::fprintf(stderr, "velt-simulator: %s\n%s", line.error.c_str(),
                     sim::SimUsageText().c_str());
        return kUsageError;
    }
    return Run(line);
}
