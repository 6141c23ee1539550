#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board_setup.h"
#include "board_timing.h"
#include "control_server.h"
#include "event_loop.h"
#include "platform/unique_fd.h"
#include "virtual_board.h"

namespace velt::vboard {

// The running emulator: its boards in one folder, the control lines, and
// SIGINT/SIGTERM, all on one event loop on the calling thread.
class Emulator {
public:
    Emulator(std::string dir, const std::vector<BoardSetup>& boards,
             BoardTiming timing = BoardTiming::Real());
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Replaces files a killed run left behind, plugs every board in and
    // listens for control lines. Empty on success, else why not (and what
    // was set up is taken down again).
    std::string Start();
    // Answers the lines of a standard input that cannot be watched (a file,
    // /dev/null) at once; call after Start.
    void ReadUnwatchableInput() { control_.ReadUnwatchableInput(); }
    // Runs until `quit`, SIGINT/SIGTERM or RequestQuit; false when the loop
    // failed.
    bool Run();
    // From any thread: Run returns soon after.
    void RequestQuit();
    // Runs `work` on Run's thread; callable from any thread.
    bool Post(std::function<void()> work) { return loop_.Post(std::move(work)); }

    // Before Run: `observer` hears on Run's thread each change of a board's
    // panel view.
    void SetViewObserver(const VirtualBoard::ViewObserver& observer);
    // On Run's thread: tells the observer every board's view now.
    void PublishViews();
    // Unplugs every board and removes the control socket.
    void Shutdown();

    // Answers one control line.
    std::string Execute(std::string_view line);

    std::size_t BoardCount() const { return boards_.size(); }

private:
    std::string WatchSignals();
    void OnSignal();
    VirtualBoard* Find(const std::string& serial);

    EventLoop loop_;
    std::string dir_;
    std::map<std::string, std::unique_ptr<VirtualBoard>> boards_;  // by serial number
    ControlServer control_;
    platform::UniqueFd signals_;
};

}  // namespace velt::vboard
