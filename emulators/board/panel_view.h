#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "board_model.h"

namespace velt::vboard {

// What a person looking at the panel sees of the board's outputs, worked
// out from the board's own pins, LED matrix and dimming chip the way the
// panel's wiring takes them.
struct PanelView {
    static constexpr int kLamps = 10;

    bool plugged = false;
    std::array<bool, kLamps> lamps{};  // LEDs 1 to 10
    bool display_on = false;           // the display output (LED 254)
    uint8_t key_light = 0;             // key backlight, 0 dark .. 255 full
    uint16_t brightness = 0;           // the light the sensor sees, raw
    std::vector<int> keys_down;

    bool operator==(const PanelView&) const = default;
};

// A "3302" drives lamps 1 to 5, the key light and the display from port 1
// (bits 0..4, 6, 7; low = lit) and has no lamps 6 to 10. A "331A" lights
// lamps from its LED matrix (LEDs 1, 2, 4, 3, 5, 9..13 for lamps 1..10)
// while the matrix is on, the display from port 0 bit 5 (low = on) and the
// keys from the dimming chip's channel 0.
PanelView PanelViewOf(const BoardModel& model, bool plugged);

// Whether matrix LED `led` (1..256) is set in `rows`.
bool MatrixLedSet(const std::array<std::array<uint8_t, 4>, 8>& rows, int led);

}  // namespace velt::vboard
