#include "board_type.h"

#include <cctype>

namespace velt::vboard {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Addresses of the board description in the EEPROM.
constexpr std::size_t kTypeBytes = 0x80;
constexpr std::size_t kFlagsLow = 0x65;
constexpr std::size_t kFlagsHigh = 0x90;
constexpr std::size_t kRange2 = 0x69;
constexpr std::size_t kRange1 = 0x7B;
constexpr std::size_t kLayoutLevel = 0x7F;
constexpr std::size_t kDate = 0x83;

}  // namespace

std::optional<BoardType> ParseBoardType(std::string_view text) {
    if (EqualsIgnoringCase(text, "3302")) {
        return BoardType::k3302;
    }
    if (EqualsIgnoringCase(text, "331A")) {
        return BoardType::k331A;
    }
    return std::nullopt;
}

std::string_view BoardTypeName(BoardType type) {
    return type == BoardType::k3302 ? "3302" : "331A";
}

EepromContent DefaultEeprom(BoardType type) {
    EepromContent bytes;
    bytes.fill(0xFF);  // erased cells
    bytes[kTypeBytes] = 0x33;
    bytes[kTypeBytes + 1] = type == BoardType::k3302 ? 0x02 : 0x1A;
    // Flags 0x0101: ranges 1 and 2 are present, nothing else.
    bytes[kFlagsLow] = 0x01;
    bytes[kFlagsLow + 1] = 0x01;
    bytes[kFlagsHigh] = 0x00;
    bytes[kFlagsHigh + 1] = 0x00;
    // Range 1: the 128 switch lines; range 2: the ten annunciators.
    bytes[kRange1] = 1;
    bytes[kRange1 + 1] = 128;
    bytes[kRange2] = 1;
    bytes[kRange2 + 1] = 10;
    bytes[kLayoutLevel] = 3;
    // Date numbers, read back by the host as "15/06/21".
    bytes[kDate] = 15;
    bytes[kDate + 1] = 6;
    bytes[kDate + 2] = 21;
    return bytes;
}

}  // namespace velt::vboard
