#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

#include "board_type.h"
#include "report.h"

namespace velt::vboard {

// The board's key matrix: which keys are held, how they are wired onto the
// eight 16-bit rows, and the report groups the board sends in each mode.
//
// Plain wiring: switch N (1..64) is bit (N-1)%8 of the low byte of row
// (N-1)/8; switch N (65..128) is bit (N-65)%8 of the high byte of row
// (N-65)/8. A "3302" board runs two groups of keys through 3-line encoders
// instead: switches 57..63 show as the code N-56 on bits 0..2 of row 7, and
// switches 64..70 as the code N-63 on bits 3..5. Its plain lines 63..70 (bits
// 6 and 7 of row 7, bits 8..13 of row 0) share their numbers with encoder
// keys, as the host sees them; they are pressed as "plain" keys.
class KeyMatrix {
public:
    static constexpr int kFirstSwitch = 1;
    static constexpr int kLastSwitch = 128;
    static constexpr int kRows = 8;

    explicit KeyMatrix(BoardType type) : type_(type) {}

    static bool IsSwitch(int number) { return number >= kFirstSwitch && number <= kLastSwitch; }
    // Whether the board has the key; a plain key is the matrix line of that
    // number, which on a "3302" does not exist for the encoders' lines 57..62.
    static bool HasKey(BoardType type, int number, bool plain);

    // Mode 0 (off), 1 (low bytes) or 2 (low and high bytes); other values
    // are refused and leave the mode as it was.
    bool SetMode(int mode);
    int Mode() const { return mode_; }

    // Holds or lets go of a key. Returns the report group the board sends for
    // the change: empty when the mode is 0 or the reported bytes did not
    // change (a key the mode does not scan, a second key of an encoder group,
    // a key that was already in that state).
    std::vector<InputReport> Press(int number, bool plain = false) {
        return SetKey(number, plain, true);
    }
    std::vector<InputReport> Release(int number, bool plain = false) {
        return SetKey(number, plain, false);
    }

    // The group for the current state; empty in mode 0. A group always ends
    // with the 0x19 report.
    std::vector<InputReport> Group() const;

    std::array<uint16_t, kRows> Rows() const;
    // Held keys by number, a plain line and an encoder key of the same
    // number both listed.
    std::vector<int> KeysDown() const;

    // Power-up: reporting off. Held keys stay held: they are the user's
    // fingers, not the board's state.
    void PowerUp() { mode_ = 0; }

private:
    std::vector<InputReport> SetKey(int number, bool plain, bool down);
    // Code of the highest key held in an encoder group (0 = none), as a
    // priority encoder shows it.
    int EncoderCode(int first, int last) const;

    BoardType type_;
    int mode_ = 0;
    std::bitset<kLastSwitch + 1> down_;        // indexed by switch number
    std::bitset<kLastSwitch + 1> plain_down_;  // "3302" plain lines 63..70
};

}  // namespace velt::vboard
