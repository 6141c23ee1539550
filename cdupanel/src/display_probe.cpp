/*
 * Decides before Qt starts whether a window can be shown. An explicit Qt platform or a Wayland
 * session is accepted as is. Otherwise DISPLAY must be set, and a test X connection through xcb
 * must succeed.
 */
#include "cdupanel/display_probe.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace velt::cdupanel {
namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable(std::string* why) {
    // A platform chosen by hand (offscreen, say) is the user's call.
    if (IsSet("QT_QPA_PLATFORM") || IsSet("WAYLAND_DISPLAY")) return true;
    if (!IsSet("DISPLAY")) {
        *why = "no display (DISPLAY is not set)";
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    if (!reached) *why = std::string("cannot open display ") + std::getenv("DISPLAY");
    return reached;
}

}  // namespace velt::cdupanel
