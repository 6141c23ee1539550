#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board_setup.h"

namespace velt::vboard {

// velt-vboard [--dir DIR] [--fast] [--gui] BOARD...
// velt-vboard ctl [--dir DIR] COMMAND...
struct CommandLine {
    enum class Mode { kRun, kCtl, kHelp, kError };

    Mode mode = Mode::kError;
    std::optional<std::string> dir;  // --dir, when given
    std::vector<BoardSetup> boards;  // kRun
    bool fast = false;               // kRun: instant answers instead of a real board's timing
    bool gui = false;                // kRun: a panel window per board
    std::string control_line;        // kCtl: the command words joined by blanks
    std::string error;               // kError
};

// `args` are the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace velt::vboard
