#pragma once

#include <string>

#include "boardio/hid_transport.h"

namespace velt::test {

// The board layer's problems noted since the last take, one line each.
inline std::string TakeProblemLines() {
    std::string lines;
    for (const std::string& problem : boardio::TakeProblems()) {
        lines += problem + "\n";
    }
    return lines;
}

}  // namespace velt::test
