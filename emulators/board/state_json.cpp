/*
 * Builds the JSON line by joining strings. Array renders any range of numbers as decimals between
 * brackets. Each value is cast through int, so uint8_t bytes print as numbers rather than as
 * characters.
 */
#include "state_json.h"

namespace velt::vboard {

namespace {

template <typename Numbers>
std::string Array(const Numbers& numbers) {
    std::string text = "[";
    for (const auto& n : numbers) {
        // A size above 1 means something follows the "[", so the comma goes before every element
        // but the first; an empty range gives "[]".
        if (text.size() > 1) {
            text += ',';
        }
        text += std::to_string(static_cast<int>(n));
    }
    return text + "]";
}

const char* Bool(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string StateJson(const BoardState& state) {
    // The rows nest as eight inner arrays, for example [[0,0,0,0],[1,0,0,0],...].
    std::string rows = "[";
    for (const auto& row : state.matrix_rows) {
        if (rows.size() > 1) {
            rows += ',';
        }
        rows += Array(row);
    }
    rows += ']';
    return std::string("{\"ports\":") + Array(state.ports) +
           ",\"matrix_on\":" + Bool(state.matrix_on) + ",\"matrix_rows\":" + rows +
           ",\"i2c_on\":" + Bool(state.i2c_on) +
           ",\"chip_channels\":" + Array(state.chip_channels) +
           ",\"key_mode\":" + std::to_string(state.key_mode) +
           ",\"keys_down\":" + Array(state.keys_down) + "}";
}

}  // namespace velt::vboard
