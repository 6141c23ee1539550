#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board_setup.h"
#include "emulator.h"
#include "platform/owned_thread.h"

namespace velt::vboard::gui {

class BoardWindow;
class ViewBridge;

// The emulator's loop on its own thread behind one window per board, on the
// GUI thread of a running QApplication. Key presses and the slider reach
// the boards as control lines posted to the loop; the boards' views come
// back through a ViewBridge.
class PanelWindows {
public:
    // `emulator` must have started and must outlive this object.
    PanelWindows(Emulator& emulator, const std::vector<BoardSetup>& boards);
    // Stops the loop thread if it still runs.
    ~PanelWindows();
    PanelWindows(const PanelWindows&) = delete;
    PanelWindows& operator=(const PanelWindows&) = delete;

    // Shows the windows and runs the emulator's loop on its thread; when
    // the loop ends (`quit`, SIGINT/SIGTERM) the application's loop is told
    // to quit. False when the thread cannot start.
    bool Start();
    // Ends the emulator's loop and joins its thread; true when the loop ran
    // without failing. The boards stay plugged in (Emulator::Shutdown).
    bool Stop();

    BoardWindow* Window(const std::string& serial) const;

private:
    Emulator& emulator_;
    std::map<std::string, std::unique_ptr<BoardWindow>> windows_;  // by serial number
    std::unique_ptr<ViewBridge> bridge_;
    bool loop_ran_ = true;
    platform::OwnedThread loop_thread_;  // last: it goes first
};

// The windows of `boards` in the running QApplication until `quit`,
// SIGINT/SIGTERM or the last window closes; 0, or 1 when the emulator's
// loop failed.
int RunWindows(Emulator& emulator, const std::vector<BoardSetup>& boards);

// velt-vboard --gui: runs `emulator` (started) with a window per board until
// `quit`, SIGINT/SIGTERM or the last window is closed; 0, or 1 when the
// event loop failed. Needs a display (DisplayAvailable).
int RunWithWindows(Emulator& emulator, const std::vector<BoardSetup>& boards);

}  // namespace velt::vboard::gui
