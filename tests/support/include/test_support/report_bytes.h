#pragma once

// Reports written out in tests: the leading bytes given, the rest 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velt::test {

// A report of `length` bytes (8: one function pipe report).
inline std::vector<std::uint8_t> ReportBytes(std::initializer_list<int> bytes,
                                             std::size_t length = 8) {
    std::vector<std::uint8_t> report(length < bytes.size() ? bytes.size() : length, 0);
    std::size_t i = 0;
    for (const int byte : bytes) {
        report[i++] = static_cast<std::uint8_t>(byte);
    }
    return report;
}

// The same as an array of N bytes; bytes beyond N are dropped.
template <std::size_t N = 8>
std::array<std::uint8_t, N> ReportArray(std::initializer_list<int> bytes) {
    std::array<std::uint8_t, N> report{};
    std::size_t i = 0;
    for (const int byte : bytes) {
        if (i < N) {
            report[i++] = static_cast<std::uint8_t>(byte);
        }
    }
    return report;
}

}  // namespace velt::test
