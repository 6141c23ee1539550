#include "error_traps.h"

#include <map>
#include <mutex>

namespace velt::platform::x11 {
namespace {

struct Registry {
    std::mutex lock;  // guards everything below
    std::map<Display*, ErrorSlot*> displays;
    XErrorHandler previous_error = nullptr;
    XIOErrorHandler previous_io_error = nullptr;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

ErrorSlot* FindSlot(Display* display) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    const auto it = registry.displays.find(display);
    return it == registry.displays.end() ? nullptr : it->second;
}

int OnError(Display* display, XErrorEvent* event) {
    if (ErrorSlot* slot = FindSlot(display)) {
        slot->last_error = event->error_code;
        return 0;
    }
    XErrorHandler previous = nullptr;
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        previous = registry.previous_error;
    }
    return previous != nullptr ? previous(display, event) : 0;
}

int OnIOError(Display* display) {
    if (ErrorSlot* slot = FindSlot(display)) {
        slot->lost = true;
        return 0;
    }
    XIOErrorHandler previous = nullptr;
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        previous = registry.previous_io_error;
    }
    return previous != nullptr ? previous(display) : 0;
}

}  // namespace

void RegisterDisplay(Display* display, ErrorSlot* slot) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    if (registry.displays.empty()) {
        registry.previous_error = XSetErrorHandler(OnError);
        registry.previous_io_error = XSetIOErrorHandler(OnIOError);
    }
    registry.displays[display] = slot;
}

void UnregisterDisplay(Display* display, const ErrorSlot* slot) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    const auto it = registry.displays.find(display);
    if (it == registry.displays.end() || it->second != slot) return;
    registry.displays.erase(it);
    if (!registry.displays.empty()) return;
    // Our code may be unloaded next: no handler of ours may stay installed.
    XSetErrorHandler(registry.previous_error);
    XSetIOErrorHandler(registry.previous_io_error);
}

}  // namespace velt::platform::x11
