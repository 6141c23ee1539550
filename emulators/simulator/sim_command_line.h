#pragma once

#include <string>
#include <vector>

namespace velt::simulator {

// velt-simulator [--listen HOST:PORT] [--control PATH]
struct SimCommandLine {
    bool help = false;
    std::string error;  // set when the arguments are wrong
    std::string host = "127.0.0.1";
    std::string port = "0";    // 0: a free port
    std::string control_path;  // empty: one in the runtime folder, named by the port
};

SimCommandLine ParseSimCommandLine(const std::vector<std::string>& args);
std::string SimUsageText();

}  // namespace velt::simulator
