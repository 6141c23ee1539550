#include "simlink/aircraft_tables.h"

namespace velt::simlink {
namespace {

// Client event ids are the same on every aircraft: one block of 69 per side.
constexpr int32_t kLeftClientBase = 10000;
constexpr int32_t kRightClientBase = 10069;
constexpr int32_t kCentreClientBase = 10138;

// The first PMDG event number of each side's key block.
struct EventBases {
    int32_t left;
    int32_t right;
    int32_t centre;  // kNoSide: a two-sided aircraft
};

// Row r (1-based) with event numbers base + index; `index` is r - 1 except
// where an aircraft skips a number.
SwitchMappingRow MakeRow(int row, int32_t index, const EventBases& bases) {
    const bool centre = bases.centre != kNoSide;
    return SwitchMappingRow{MappedSwitchNumbers()[static_cast<std::size_t>(row - 1)],
                            kLeftClientBase + row,
                            bases.left + index,
                            kRightClientBase + row,
                            bases.right + index,
                            centre ? kCentreClientBase + row : kNoSide,
                            centre ? bases.centre + index : kNoSide};
}

std::vector<SwitchMappingRow> ConsecutiveRows(const EventBases& bases) {
    std::vector<SwitchMappingRow> rows;
    for (int row = 1; row <= kMappedKeys; ++row) rows.push_back(MakeRow(row, row - 1, bases));
    return rows;
}

}  // namespace

const std::array<int32_t, kMappedKeys>& MappedSwitchNumbers() {
    static constexpr std::array<int32_t, kMappedKeys> kSwitches = {
        // line select keys left of the display, then right of it, top to bottom
        57, 58, 59, 60, 61, 62, 64, 65, 66, 67, 68, 69,
        // the rows of function keys below the display
        63, 16, 8, 4, 70, 7, 6, 5, 3, 2, 1, 15, 14, 23, 22,
        // numeric block, row by row
        32, 31, 30, 40, 39, 38, 48, 47, 46, 56, 55, 54,
        // letter block, row by row
        13, 12, 11, 10, 9, 21, 20, 19, 18, 17, 29, 28, 27, 26, 25, 37, 36, 35, 34, 33, 45, 44, 43,
        42, 41, 53, 52, 51, 50, 49};
    return kSwitches;
}

std::vector<SwitchMappingRow> FourjetRows() {
    return ConsecutiveRows({70442, 70512, 70772});
}

std::vector<SwitchMappingRow> WidebodyRows() {
    // Row 21 (switch 3) has event numbers outside the blocks, which close up
    // behind it.
    constexpr int kOwnRow = 21;
    constexpr EventBases kBases{69960, 70033, 70285};
    std::vector<SwitchMappingRow> rows;
    for (int row = 1; row <= kMappedKeys; ++row) {
        if (row == kOwnRow) {
            rows.push_back(MakeRow(row, 0, {73103, 73833, 76353}));
            continue;
        }
        rows.push_back(MakeRow(row, row < kOwnRow ? row - 1 : row - 2, kBases));
    }
    return rows;
}

std::vector<SwitchMappingRow> NarrowbodyRows() {
    return ConsecutiveRows({70166, 70238, kNoSide});
}

std::vector<SwitchMappingRow> NarrowbodyPlusRows() {
    return ConsecutiveRows({70166, 70238, kNoSide});
}

}  // namespace velt::simlink
