#pragma once

#include <string>

namespace velt::vboard {

// Sends one control line to the velt-vboard whose control socket is
// `socket_path`, prints the answer on standard output (problems on standard
// error) and returns the exit code: 0 for `ok` or a state, 1 otherwise.
int RunControlClient(const std::string& socket_path, const std::string& line);

}  // namespace velt::vboard
