/*
 * Turns the command line's board text into a BoardSetup, and provides the digit parsers it relies
 * on. ParseBoardSetup splits the text on colons, then checks the type, the serial and the optional
 * product id in that order, so the first bad part names the error. Each parser returns nothing
 * rather than a partial value.
 */
#include "board_setup.h"

namespace velt::vboard {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Empty parts are kept, so "3302::" gives three parts with an empty last one, and text with no
// colon gives one part; for the last part substr gets npos - start as its count and clips it to
// the rest of the text.
std::vector<std::string_view> SplitColons(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string_view::npos) {
            return parts;
        }
        start = colon + 1;
    }
}

}  // namespace

std::optional<uint32_t> ParseNumber(std::string_view text, uint32_t max) {
    unsigned base = 10;
    // Requires more than two characters, so "0x" alone stays decimal and then fails on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        // A hex letter in a decimal number fails here too, so "12a" is rejected.
        if (digit < 0 || static_cast<unsigned>(digit) >= base) {
            return std::nullopt;
        }
        value = value * base + static_cast<unsigned>(digit);
        // Checked after each digit in 64 bits, so the value cannot wrap; with max 0xFFFF, "65536"
        // fails at its last digit.
        if (value > max) {
            return std::nullopt;
        }
    }
    return static_cast<uint32_t>(value);
}

std::optional<std::string> NormalizeSerial(std::string_view text) {
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    // First the zeros for the missing width, then one upper-case digit per input character: "ab01"
    // gives four zeros and then "AB01".
    std::string serial(8 - text.size(), '0');
    bool all_zero = true;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        all_zero = all_zero && digit == 0;
        serial += "0123456789ABCDEF"[digit];
    }
    if (all_zero) {
        return std::nullopt;
    }
    return serial;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text) {
    // An odd length would leave half a byte, so it fails before any pair is read.
    if (text.empty() || text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

BoardSetupResult ParseBoardSetup(std::string_view text) {
    const auto parts = SplitColons(text);
    if (parts.size() < 2 || parts.size() > 3) {
        return {std::nullopt, "board '" + std::string(text) + "' is not TYPE:SERIAL[:PID]"};
    }
    BoardSetup setup;
    const auto type = ParseBoardType(parts[0]);
    if (!type) {
        return {std::nullopt, "board type '" + std::string(parts[0]) + "' is not 3302 or 331A"};
    }
    setup.type = *type;
    const auto serial = NormalizeSerial(parts[1]);
    if (!serial) {
        return {std::nullopt, "serial number '" + std::string(parts[1]) +
                                  "' is not 1 to 8 hexadecimal digits (and not zero)"};
    }
    setup.serial = *serial;
    if (parts.size() == 3) {
        const auto pid = ParseNumber(parts[2], 0xFFFF);
        if (!pid) {
            return {std::nullopt, "product id '" + std::string(parts[2]) +
                                      "' is not a number up to 0xFFFF (decimal or 0x-hex)"};
        }
        setup.product_id = static_cast<uint16_t>(*pid);
    }
    // For example, "331a:ab01:0x3ea" gives type 331A, serial "0000AB01" and product id 0x03EA.
    return {setup, ""};
}

}  // namespace velt::vboard
