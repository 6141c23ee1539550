#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board_type.h"

namespace velt::vboard {

inline constexpr uint16_t kDefaultProductId = 0x03EA;

// One board of the command line: TYPE:SERIAL[:PID].
struct BoardSetup {
    BoardType type = BoardType::k3302;
    std::string serial;  // eight upper-case hexadecimal digits
    uint16_t product_id = kDefaultProductId;
};

// A BoardSetup, or why the text is not one.
struct BoardSetupResult {
    std::optional<BoardSetup> setup;
    std::string error;
};

// Decimal digits, or "0x"/"0X" and hexadecimal digits; nothing else, and no
// more than `max`.
std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max);

// A serial number of 1 to 8 hexadecimal digits (not all zero, since the host
// takes it as a device id of 1 or more), padded with leading zeros to the
// eight upper-case digits that the host expects of a board: "ab01" becomes
// "0000AB01".
std::optional<std::string> NormalizeSerial(std::string_view text);

// Pairs of hexadecimal digits, at least one pair: "33021a" is 0x33 0x02 0x1A.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text);

BoardSetupResult ParseBoardSetup(std::string_view text);

}  // namespace velt::vboard
