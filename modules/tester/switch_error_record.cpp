/*
 * Applies the press rule by splitting each wall time into whole seconds and a millisecond
 * remainder, compared with the first press kept for the current second.
 */
#include "tester/switch_error_record.h"

namespace {

int64_t FloorDiv(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    // Rounds toward negative infinity: -1 ms gives second -1 and remainder 999, not second 0.
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

}  // namespace

bool SwitchErrorRecord::RecordPress(int64_t wall_ms) {
    const int64_t seconds = FloorDiv(wall_ms, 1000);
    const int milliseconds = static_cast<int>(wall_ms - seconds * 1000);
    if (seconds != seconds_) {
        seconds_ = seconds;
        milliseconds_ = milliseconds;
        close_presses_ = 0;
    } else if (milliseconds - milliseconds_ < kCloseMs) {
        ++close_presses_;
    }
    // Once one close press is counted, every later press in that second also returns true.
    return close_presses_ > 0;
}

bool SwitchErrorRecord::TakeBeep() {
    if (warning_sounded_) return false;
    warning_sounded_ = true;
    return true;
}
