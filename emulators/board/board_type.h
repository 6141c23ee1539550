#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velt::vboard {

// The two CDU board types; they differ in how the key matrix is wired and in
// the type bytes of their EEPROM.
enum class BoardType { k3302, k331A };

inline constexpr std::size_t kEepromSize = 256;
using EepromContent = std::array<uint8_t, kEepromSize>;

// "3302" or "331A", any letter case.
std::optional<BoardType> ParseBoardType(std::string_view text);
std::string_view BoardTypeName(BoardType type);

// What a board of this type carries in its EEPROM from the factory.
EepromContent DefaultEeprom(BoardType type);

}  // namespace velt::vboard
