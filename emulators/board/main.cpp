// velt-vboard: virtual CDU boards for the controller's board folder.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "board_folder.h"
#include "cdupanel/display_probe.h"
#include "command_line.h"
#include "ctl_client.h"
#include "emulator.h"
#include "gui/panel_windows.h"

namespace {

// The exit status for a bad command line, kept apart from 1, which the run-time failures return.
constexpr int kUsageError = 2;

// The display is checked before anything else, so a headless --gui run fails before the board
// folder is looked up. FindBoardFolder gets true here and false in ctl mode. Shutdown runs after
// either loop ends, and only then is a failed loop reported.
int RunBoards(const velt::vboard::CommandLine& line) {
    std::string no_display;
    // no_display receives the reason when no display is available.
    if (line.gui && !velt::cdupanel::DisplayAvailable(&no_display)) {
        std::fprintf(stderr, "velt-vboard: --gui needs a display: %s\n", no_display.c_str());
        return 1;
    }
    const auto folder = velt::vboard::FindBoardFolder(line.dir, true);
    if (!folder.error.empty()) {
        std::fprintf(stderr, "velt-vboard: %s\n", folder.error.c_str());
        return 1;
    }
    const auto timing =
        line.fast ? velt::vboard::BoardTiming::Fast() : velt::vboard::BoardTiming::Real();
    velt::vboard::Emulator emulator(folder.path, line.boards, timing);
    const std::string error = emulator.Start();
    if (!error.empty()) {
        std::fprintf(stderr, "velt-vboard: %s\n", error.c_str());
        return 1;
    }
    const std::size_t count = emulator.BoardCount();
    // The plural follows the count: 1 gives "1 board", 2 gives "2 boards".
    std::printf("velt-vboard: %zu board%s in %s; type 'help'\n", count, count == 1 ? "" : "s",
                folder.path.c_str());
    std::fflush(stdout);
    emulator.ReadUnwatchableInput();
    // A GUI run counts as good when RunWithWindows returns 0; a plain run uses Run's bool.
    const bool ran =
        line.gui ? velt::vboard::gui::RunWithWindows(emulator, line.boards) == 0 : emulator.Run();
    emulator.Shutdown();
    if (!ran) {
        std::fprintf(stderr, "velt-vboard: the event loop failed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A host or control client that goes away must not end us; failed
    // writes are handled where they happen.
    std::signal(SIGPIPE, SIG_IGN);
    // argv[0], the program name, is left out of the parsed arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto line = velt::vboard::ParseCommandLine(args);
    switch (line.mode) {
        case velt::vboard::CommandLine::Mode::kHelp:
            std::fputs(velt::vboard::UsageText().c_str(), stdout);
            return 0;
        case velt::vboard::CommandLine::Mode::kError:
            std::fprintf(stderr, "velt-vboard: %s\n%s", line.error.c_str(),
                         velt::vboard::UsageText().c_str());
            return kUsageError;
        // ctl mode passes the socket control.sock inside the board folder and the control line to
        // RunControlClient, whose result is the exit status.
        case velt::vboard::CommandLine::Mode::kCtl: {
            const auto folder = velt::vboard::FindBoardFolder(line.dir, false);
            if (!folder.error.empty()) {
                std::fprintf(stderr, "velt-vboard ctl: %s\n", folder.error.c_str());
                return 1;
            }
            return velt::vboard::RunControlClient(folder.path + "/control.sock", line.control_line);
        }
        case velt::vboard::CommandLine::Mode::kRun:
            return RunBoards(line);
    }
    // Every enumerator above returns, so this is reached only for a mode value outside them.
    return kUsageError;
}
