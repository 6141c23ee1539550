#pragma once

#include <cstdint>

// The near-simultaneous press rule, shared by every test window of the
// library: two presses in the same wall-clock second, the later within
// 50 ms of the first press recorded in that second, mean a possible double
// contact. Used on the window thread only.
class SwitchErrorRecord {
public:
    // Takes a press at `wall_ms` (milliseconds since the epoch); true when
    // the window that got it must raise its warning.
    bool RecordPress(int64_t wall_ms);

    // True the first time after a reset that a warning sounds: the caller
    // beeps then.
    bool TakeBeep();
    // A reset of any window lets the next warning beep again.
    void ClearBeep() { warning_sounded_ = false; }

    static constexpr int kCloseMs = 50;

private:
    int64_t seconds_ = -1;  // no press yet
    int milliseconds_ = 0;
    int close_presses_ = 0;
    bool warning_sounded_ = false;
};
