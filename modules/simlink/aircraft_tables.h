#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace velt::simlink {

// One CDU key: its switch number and, per side, the client event id the
// module registers and the PMDG event number it maps that id to. A side
// the aircraft does not have holds -1 in both.
struct SwitchMappingRow {
    int32_t switch_number;
    int32_t left_client_id;
    int32_t left_event;
    int32_t right_client_id;
    int32_t right_event;
    int32_t centre_client_id;
    int32_t centre_event;
};

inline constexpr int32_t kNoSide = -1;
inline constexpr int kMappedKeys = 69;

// The switch numbers of the Boeing-layout CDU keys, in row order.
const std::array<int32_t, kMappedKeys>& MappedSwitchNumbers();

// The rows of each aircraft, in the order the mapper adds them.
std::vector<SwitchMappingRow> FourjetRows();
std::vector<SwitchMappingRow> WidebodyRows();
std::vector<SwitchMappingRow> NarrowbodyRows();
std::vector<SwitchMappingRow> NarrowbodyPlusRows();

}  // namespace velt::simlink
