/*
 * Works out what the panel shows from a board model's raw state. A "3302" board is read from pin
 * levels on port 1; other boards are read from LED matrix bits, a port 0 pin and a chip output
 * channel. Every port bit is active low and is tested through PinLow.
 */
#include "panel_view.h"

namespace velt::vboard {

namespace {

constexpr int kPanelPort3302 = 1;
constexpr int kKeyLightPin3302 = 6;
constexpr int kDisplayPin3302 = 7;
constexpr int kDisplayPort331A = 0;
constexpr int kDisplayPin331A = 5;
constexpr int kKeyLightChannel = 0;
// Entry i is the matrix LED for lamp i+1, so lamp 3 uses LED 4 and lamp 4 uses LED 3.
constexpr std::array<int, PanelView::kLamps> kMatrixLedOfLamp = {1, 2, 4, 3, 5, 9, 10, 11, 12, 13};

// True when the bit is clear, because these outputs light on a low pin; `port` must be 0 to 3 and
// `pin` 0 to 7.
bool PinLow(const std::array<uint8_t, 4>& ports, int port, int pin) {
    return (ports[port] & (1u << pin)) == 0;
}

}  // namespace

// LEDs run down a column before moving right: LEDs 1 to 8 are rows 0 to 7 of column 0, and LED 9
// is row 0 of column 1. Each row holds 32 columns in 4 bytes. LED 13 is row 4, column 1, byte 0,
// bit 1; LED 256 is row 7, column 31, byte 3, bit 7.
bool MatrixLedSet(const std::array<std::array<uint8_t, 4>, 8>& rows, int led) {
    if (led < 1 || led > 256) {
        return false;
    }
    const int row = (led - 1) % 8;
    const int column = (led - 1) / 8;
    return (rows[row][column / 8] & (1u << (column % 8))) != 0;
}

PanelView PanelViewOf(const BoardModel& model, bool plugged) {
    const BoardState state = model.State();
    PanelView view;
    view.plugged = plugged;
    view.brightness = model.Brightness();
    view.keys_down = state.keys_down;
    if (model.Type() == BoardType::k3302) {
        // Only lamps 1 to 5 are set here; lamps 6 to 10 keep the false they start with.
        for (int lamp = 0; lamp < 5; ++lamp) {
            view.lamps[lamp] = PinLow(state.ports, kPanelPort3302, lamp);
        }
        view.display_on = PinLow(state.ports, kPanelPort3302, kDisplayPin3302);
        // The pin is only on or off, so the key light is either full (0xFF) or dark.
        view.key_light = PinLow(state.ports, kPanelPort3302, kKeyLightPin3302) ? 0xFF : 0;
        return view;
    }
    for (int lamp = 0; lamp < PanelView::kLamps; ++lamp) {
        // With the matrix off, every lamp reads dark whatever the rows hold.
        view.lamps[lamp] =
            state.matrix_on && MatrixLedSet(state.matrix_rows, kMatrixLedOfLamp[lamp]);
    }
    view.display_on = PinLow(state.ports, kDisplayPort331A, kDisplayPin331A);
    view.key_light = model.ChipOutput(kKeyLightChannel);
    return view;
}

}  // namespace velt::vboard
