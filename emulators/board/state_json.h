#pragma once

#include <string>

#include "board_model.h"

namespace velt::vboard {

// The board state as one line of JSON (no newline), fields in the order
// ports, matrix_on, matrix_rows, i2c_on, chip_channels, key_mode, keys_down;
// bytes as decimal numbers.
std::string StateJson(const BoardState& state);

}  // namespace velt::vboard
