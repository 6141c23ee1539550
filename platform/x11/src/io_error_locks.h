#pragma once

#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* For an IO error exit handler that returns. Xlib expects exit() there:
 * before calling the handler it takes the display's user lock and releases
 * its internal lock, which the failed call then releases once more on its
 * way out. This gives the user lock back and retakes the internal one, so
 * that both end balanced and any thread may close the connection later.
 * (Xlib's internal lock is reached through Xlibint.h, which only C can
 * include.) */
void velt_x11_rebalance_locks_after_io_error(Display* display);

#ifdef __cplusplus
}
#endif
