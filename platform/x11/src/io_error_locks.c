#include "io_error_locks.h"

#include <X11/Xlibint.h>

void velt_x11_rebalance_locks_after_io_error(Display* display) {
    XUnlockDisplay(display);
    LockDisplay(display);
}
