/*
 * Turns the program's arguments into a CommandLine. A leading "ctl" selects the control-client
 * form; anything else is the run form, with options and boards in any order. Parsing stops at the
 * first error, whose message is returned in `error` with mode kError.
 */
#include "command_line.h"

#include <set>

namespace velt::vboard {

namespace {

CommandLine Error(std::string message) {
    CommandLine line;
    line.mode = CommandLine::Mode::kError;
    line.error = std::move(message);
    return line;
}

// Takes "--dir DIR" or "--dir=DIR" at args[i]; advances i past it. False
// when args[i] is not the option; `error` set when its value is missing.
bool TakeDir(const std::vector<std::string>& args, std::size_t& i, CommandLine& line,
             std::string& error) {
    const std::string& arg = args[i];
    // "--dir=" with nothing after it sets an empty folder, which is caught below, and the argument
    // is still consumed.
    if (arg.rfind("--dir=", 0) == 0) {
        line.dir = arg.substr(6);
    } else if (arg == "--dir") {
        if (i + 1 >= args.size()) {
            error = "--dir needs a folder";
            return true;
        }
        // This moves i to the value, and the ++i at the end then moves past it.
        line.dir = args[++i];
    } else {
        return false;
    }
    if (line.dir->empty()) {
        error = "--dir needs a folder";
    }
    ++i;
    return true;
}

CommandLine ParseCtl(const std::vector<std::string>& args) {
    CommandLine line;
    std::size_t i = 1;
    std::string error;
    // Only the first word after "ctl" is checked for --dir; every later word, even one that begins
    // with "-", becomes part of the control line.
    if (i < args.size() && TakeDir(args, i, line, error) && !error.empty()) {
        return Error(error);
    }
    // For example, "ctl state 0000AB01" joins to "state 0000AB01".
    for (; i < args.size(); ++i) {
        if (!line.control_line.empty()) {
            line.control_line += ' ';
        }
        line.control_line += args[i];
    }
    if (line.control_line.empty()) {
        return Error("ctl needs a command, for example: velt-vboard ctl state 0000AB01");
    }
    line.mode = CommandLine::Mode::kCtl;
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "ctl") {
        return ParseCtl(args);
    }
    CommandLine line;
    std::set<std::string> serials;
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        // --dir may come anywhere and more than once; the last one given wins.
        if (TakeDir(args, i, line, error)) {
            if (!error.empty()) {
                return Error(error);
            }
            continue;
        }
        const std::string& arg = args[i++];
        // Help wins only if no error came first: a bad board before --help still gives kError.
        if (arg == "--help" || arg == "-h") {
            line.mode = CommandLine::Mode::kHelp;
            return line;
        }
        if (arg == "--fast") {
            line.fast = true;
            continue;
        }
        if (arg == "--gui") {
            line.gui = true;
            continue;
        }
        // This is checked after the known options, so a board text must not begin with a dash.
        if (arg.rfind("-", 0) == 0) {
            return Error("unknown option '" + arg + "'");
        }
        auto board = ParseBoardSetup(arg);
        if (!board.setup) {
            return Error(board.error);
        }
        // Serials are compared after normalising, so "ab01" and "0000AB01" count as the same
        // board.
        if (!serials.insert(board.setup->serial).second) {
            return Error("serial number " + board.setup->serial + " is given twice");
        }
        line.boards.push_back(*board.setup);
    }
    if (line.boards.empty()) {
        return Error("no board given");
    }
    line.mode = CommandLine::Mode::kRun;
    return line;
}

std::string UsageText() {
    // The default product id in this text is written out by hand and must match kDefaultProductId.
    return "Usage: velt-vboard [--dir DIR] [--fast] [--gui] BOARD...\n"
           "       velt-vboard ctl [--dir DIR] COMMAND...\n"
           "Runs virtual CDU boards that speak the boards' HID report protocol, with a\n"
           "real board's timing: one input report per 1 ms USB interval, I2C transfers\n"
           "as long as a 100 kHz bus takes.\n"
           "  BOARD     TYPE:SERIAL[:PID], TYPE 3302 or 331A, SERIAL 1 to 8 hex digits,\n"
           "            PID decimal or 0x-hex (default 0x03EA)\n"
           "  --dir DIR board folder (default $VELT_CDU_VBOARD_DIR, else <runtime "
           "folder>/vboards)\n"
           "  --fast    answer at once (for unit tests: instant answers hide races\n"
           "            that real boards expose)\n"
           "  --gui     a window per board: click its keys (or type letters and digits),\n"
           "            watch its lamps, display and key light, set its light sensor\n"
           "            with the slider; closing the last window ends the program.\n"
           "            Needs a display.\n"
           "  ctl       sends one control line to a running velt-vboard and prints the answer\n"
           "Control lines: type 'help' once the boards run. A key is N (1 to 128) or, on\n"
           "a 3302, Np for the plain line N (63p to 70p) that shares its number with a\n"
           "key encoder's key.\n";
}

}  // namespace velt::vboard
