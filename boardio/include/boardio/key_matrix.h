#pragma once

// What the key matrix reader hands to the controller core: the whole matrix
// as a snapshot, or one call per switch that changed.

#include <cstdint>

namespace velt::boardio {

// Key matrix modes: off, 64 switches (low bytes of the rows), 128 switches
// (low and high bytes; only boards with product id 0x03EA asked for it).
inline constexpr int kKeyMatrixOff = 0;
inline constexpr int kKeyMatrixNarrow = 1;
inline constexpr int kKeyMatrixWide = 2;

inline constexpr int kKeyMatrixRows = 8;

// The block a SnapshotCallback receives: the mode the reader started in and
// the eight rows, a set bit being a closed switch.
struct KeyMatrixSnapshot {
    std::int32_t mode;
    std::uint16_t rows[kKeyMatrixRows];
};
static_assert(sizeof(KeyMatrixSnapshot) == 20);

// Both run on the board's reader thread (except the start call, which runs
// on the thread that switches the matrix on). A result of 0 stops the reader.
//
// `snapshot` is null for the start call; the reader calls again with every
// group the board reports.
using SnapshotCallback = int (*)(const char* serial, const KeyMatrixSnapshot* snapshot,
                                 void* user_data);
// `switch_number` 1..128 with `state` 1 closed, 0 open; switch 0 is a marker:
// (0, 1) when reading starts, (0, 0) after the complete report that follows
// every start and every refresh.
using SwitchCallback = int (*)(const char* serial, int switch_number, int state, void* user_data);

}  // namespace velt::boardio
