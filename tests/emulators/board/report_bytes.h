#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "report.h"

namespace velt::vboard::test {

// A pipe 1 report of 8 bytes from its leading bytes, the rest 0.
inline std::vector<uint8_t> Report(std::initializer_list<int> bytes) {
    std::vector<uint8_t> report(kFunctionReportSize, 0);
    std::size_t i = 0;
    for (const int b : bytes) {
        report[i++] = static_cast<uint8_t>(b);
    }
    return report;
}

inline InputReport Input(std::initializer_list<int> bytes) {
    InputReport report{};
    std::size_t i = 0;
    for (const int b : bytes) {
        report[i++] = static_cast<uint8_t>(b);
    }
    return report;
}

}  // namespace velt::vboard::test
