#pragma once

// Xlib's error handlers are process-wide, and its default ones end the
// process. Our connections register here: errors on them are recorded in
// their slot and a lost server only marks them lost; every other display
// keeps the handlers that were there before ours.

#include <X11/Xlib.h>

#include <atomic>

namespace velt::platform::x11 {

struct ErrorSlot {
    // The last protocol error code on the display (0: none since reset).
    std::atomic<int> last_error{0};
    std::atomic<bool> lost{false};
};

// Installs the handlers with the first display and puts the previous ones
// back with the last.
void RegisterDisplay(Display* display, ErrorSlot* slot);
// After XCloseDisplay: `display` may already be the address of a newer
// connection, which keeps its entry (its slot differs).
void UnregisterDisplay(Display* display, const ErrorSlot* slot);

}  // namespace velt::platform::x11
