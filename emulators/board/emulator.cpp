/*
 * Runs the boards, the control lines and SIGINT/SIGTERM on one event loop. The constructor makes a
 * VirtualBoard for each setup, keyed by serial, and a ControlServer whose handler is Execute.
 * Start clears stale files, turns the signals into a readable signalfd, plugs the boards in and
 * opens the control socket, in that order. It stops at the first failure and calls Shutdown.
 * Execute parses a line, answers help and quit itself, and otherwise finds the board by serial and
 * calls it.
 */
#include "emulator.h"

#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "control_command.h"
#include "state_json.h"

namespace velt::vboard {

namespace {

std::string Error(const std::string& reason) {
    return "error: " + reason;
}

}  // namespace

Emulator::Emulator(std::string dir, const std::vector<BoardSetup>& boards, BoardTiming timing)
    : dir_(std::move(dir)), control_(loop_, dir_ + "/control.sock", [this](std::string_view line) {
          return Execute(line);
      }) {
    for (const auto& setup : boards) {
        // A later setup with the same serial replaces the earlier one.
        boards_[setup.serial] = std::make_unique<VirtualBoard>(loop_, dir_, setup, timing);
    }
}

Emulator::~Emulator() {
    Shutdown();
}

std::string Emulator::Start() {
    if (!loop_.Valid()) {
        return std::string("cannot create the event loop: ") + std::strerror(errno);
    }
    std::string error = control_.ClearStaleSocket();
    // Each loop and step runs only while error is empty, so the first failure skips everything
    // after it. Signals are watched before any board is plugged, so a signal after that still
    // reaches the loop and the board files get removed.
    for (auto it = boards_.begin(); error.empty() && it != boards_.end(); ++it) {
        error = it->second->ClearStaleFiles();
    }
    if (error.empty()) {
        error = WatchSignals();
    }
    for (auto it = boards_.begin(); error.empty() && it != boards_.end(); ++it) {
        error = it->second->Plug();
    }
    if (error.empty()) {
        error = control_.Open();
    }
    if (!error.empty()) {
        // Closes the control server and unplugs every board, whichever steps had already run.
        Shutdown();
        return error;
    }
    return "";
}

bool Emulator::Run() {
    return loop_.Run();
}

void Emulator::RequestQuit() {
    // Posted rather than calling Stop here, because stopped_ is a plain bool that only the loop
    // thread may touch. The post also wakes epoll_wait, so Run sees the flag.
    loop_.Post([this] { loop_.Stop(); });
}

void Emulator::SetViewObserver(const VirtualBoard::ViewObserver& observer) {
    for (auto& [serial, board] : boards_) {
        board->SetViewObserver(observer);
    }
}

void Emulator::PublishViews() {
    for (auto& [serial, board] : boards_) {
        board->PublishView(true);
    }
}

void Emulator::Shutdown() {
    control_.Close();
    for (auto& [serial, board] : boards_) {
        board->Unplug();
    }
}

std::string Emulator::WatchSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Blocked so that they wait in the signalfd for the loop instead of
    // ending the process before the board files are removed.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        return std::string("cannot block SIGINT/SIGTERM: ") + std::strerror(errno);
    }
    // A signalfd over the same set turns the blocked signals into records that the loop can read.
    signals_.Reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals_.Valid() ||
        loop_.Add(signals_.Get(), EPOLLIN, [this](uint32_t) { OnSignal(); }) == 0) {
        return std::string("cannot watch SIGINT/SIGTERM: ") + std::strerror(errno);
    }
    return "";
}

void Emulator::OnSignal() {
    signalfd_siginfo info;
    // Reads until no record is left, so the descriptor stops being readable. Any number of pending
    // signals ends in a single Stop.
    while (read(signals_.Get(), &info, sizeof(info)) == sizeof(info)) {
    }
    loop_.Stop();
}

VirtualBoard* Emulator::Find(const std::string& serial) {
    const auto it = boards_.find(serial);
    return it == boards_.end() ? nullptr : it->second.get();
}

std::string Emulator::Execute(std::string_view line) {
    using Verb = ControlCommand::Verb;
    const ControlCommand command = ParseControlLine(line);
    switch (command.verb) {
        case Verb::kInvalid:
            return Error(command.error);
        case Verb::kHelp:
            return HelpText();
        case Verb::kQuit:
            // Stop only sets a flag. Run leaves once the current handler returns, skipping the
            // rest of that round's events.
            loop_.Stop();
            return "ok";
        default:
            break;
    }
    VirtualBoard* board = Find(command.serial);
    if (board == nullptr) {
        return Error("no board " + command.serial);
    }
    // A press or release is checked with HasKey first, so a line that the board's key encoders use
    // is refused instead of pressed.
    const int key = static_cast<int>(command.value);
    if ((command.verb == Verb::kPress || command.verb == Verb::kRelease) &&
        !board->HasKey(key, command.plain)) {
        return Error("board " + command.serial + " has no plain line " + std::to_string(key) +
                     ": its key encoders use it");
    }
    switch (command.verb) {
        case Verb::kPress:
            board->Press(key, command.plain);
            return "ok";
        case Verb::kRelease:
            board->Release(key, command.plain);
            return "ok";
        case Verb::kBrightness:
            board->SetBrightness(static_cast<uint16_t>(command.value));
            return "ok";
        case Verb::kEeprom:
            return board->ProgramEeprom(command.value, command.bytes)
                       ? "ok"
                       : Error("the bytes run past the end of the EEPROM");
        case Verb::kUnplug:
            // Plug and unplug refuse to repeat the current state, so the answer tells the user
            // nothing changed.
            if (!board->Plugged()) {
                return Error("board " + command.serial + " is already unplugged");
            }
            board->Unplug();
            return "ok";
        case Verb::kPlug: {
            if (board->Plugged()) {
                return Error("board " + command.serial + " is already plugged in");
            }
            const std::string error = board->Plug();
            return error.empty() ? "ok" : Error(error);
        }
        case Verb::kState:
            // The JSON starts with '{', which the control client counts as success.
            return StateJson(board->State());
        default:
            return Error("unhandled command");
    }
}

}  // namespace velt::vboard
