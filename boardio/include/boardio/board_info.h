#pragma once

// The description a board carries in its EEPROM (memory device 1), as the
// board object keeps it and as it is published in shared memory for other
// processes: 108 bytes, little-endian integers.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velt::boardio {

struct BoardInfo {
    struct Range {
        std::int32_t count;
        std::int32_t first;
        std::int32_t last;
    };
    Range ranges[4];
    std::uint8_t reserved[36];
    // "%.02X%.02X" of the two type bytes; empty until the EEPROM was read.
    char type_text[5];
    // "%.02d/%.02d/%.02d" of the three date numbers, or empty.
    char date_text[9];
    std::uint8_t padding[2];
    std::uint32_t feature_flags;
    std::int32_t layout_level;
};

static_assert(sizeof(BoardInfo) == 108);
static_assert(offsetof(BoardInfo, ranges) == 0);
static_assert(offsetof(BoardInfo, reserved) == 48);
static_assert(offsetof(BoardInfo, type_text) == 84);
static_assert(offsetof(BoardInfo, date_text) == 89);
static_assert(offsetof(BoardInfo, padding) == 98);
static_assert(offsetof(BoardInfo, feature_flags) == 100);
static_assert(offsetof(BoardInfo, layout_level) == 104);

class CpinFUSIONController;
class CpinFUSIONControllers;

using BoardsBySerial = std::map<std::string, CpinFUSIONController*>;

// The boards of `boards` whose type (memory device 1) is (t0, t1), keyed by
// serial number. Boards that are not board controllers are skipped.
BoardsBySerial FindByType(const CpinFUSIONControllers& boards, int t0, int t1);
// The union of FindByType over type texts such as "3302" and "331A".
BoardsBySerial FindByTypes(const CpinFUSIONControllers& boards,
                           const std::vector<std::string>& type_texts);

}  // namespace velt::boardio
