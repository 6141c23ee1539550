/*
 * Parses velt-simulator's arguments into SimCommandLine and stops at the first error. SplitListen
 * splits and checks the --listen value, while --control is taken as given. Any option not given
 * keeps the struct's default.
 */
#include "sim_command_line.h"

namespace velt::simulator {

namespace {

// "HOST:PORT" or "[IPV6]:PORT"; false when it is neither.
bool SplitListen(const std::string& text, std::string& host, std::string& port) {
    std::size_t colon = 0;
    // Bracket form: "[::1]:5000" gives host "::1", and colon points at the ':' after ']'. Plain
    // form splits at the last colon, so "localhost:80" gives "localhost" and "80".
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) {
            return false;
        }
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        if (colon == std::string::npos) {
            return false;
        }
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    // The port must be 1 to 5 digits and at most 65535. The length check comes first, so stoi
    // never sees a number it cannot hold. "0" passes, and "[]:80" fails on its empty host.
    return !host.empty() && !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string::npos && std::stoi(port) <= 65535;
}

}  // namespace

SimCommandLine ParseSimCommandLine(const std::vector<std::string>& args) {
    SimCommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // --help does not stop the loop, so a later bad argument still sets error; main checks
        // help before error.
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if ((arg == "--listen" || arg == "--control") && i + 1 < args.size()) {
            const std::string& value = args[++i];
            if (arg == "--control") {
                line.control_path = value;
            } else if (!SplitListen(value, line.host, line.port)) {
                line.error = "--listen wants HOST:PORT or [IPV6]:PORT, not '" + value + "'";
            }
        } else {
            line.error = "unknown argument '" + arg + "'";
        }
        if (!line.error.empty()) {
            break;
        }
    }
    return line;
}

std::string SimUsageText() {
    return "usage: velt-simulator [--listen HOST:PORT] [--control PATH]\n"
           "  --listen   where SimConnect clients connect (default 127.0.0.1 and a free port)\n"
           "  --control  the control socket (default <runtime folder>/simulator-PORT.sock)\n"
           "Control lines on standard input or the control socket; 'help' lists them.\n";
}

}  // namespace velt::simulator
