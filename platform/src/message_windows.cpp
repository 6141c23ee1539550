/*
 * Emulates message-only windows on top of dispatch queues: each window is a registry entry tying a
 * handle to a handler and to the queue it runs on. SendMessage and PostMessage look the window up
 * and hand the handler call to that queue tagged with the handle as work owner, so destroying the
 * window can cancel its queued calls. Message names map to process-wide ids from a fixed range,
 * and handles come from a counter that only grows.
 */
#include "platform/message_windows.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velt::platform {
namespace {

struct MessageWindow {
    WindowHandle handle;
    std::string class_name;
    std::string caption;
    std::shared_ptr<DispatchQueue> queue;

    // Guards proc. Calls take their own reference, so the destroyer can
    // drop the window's while a call still runs it.
    std::mutex proc_mutex;
    std::shared_ptr<const WindowProc> proc;

    // Hands out its own reference, which keeps the handler alive for the whole call even if the
    // window drops its reference meanwhile.
    std::shared_ptr<const WindowProc> LoadProc() {
        std::lock_guard lock(proc_mutex);
        return proc;
    }
    // Leaves proc null, so every later LoadProc, and with it every CallProc, finds nothing.
    std::shared_ptr<const WindowProc> TakeProc() {
        std::lock_guard lock(proc_mutex);
        return std::move(proc);
    }
    // A window whose queue has ended stays in the registry until destroyed but is skipped by
    // FindMessageWindow and IsMessageWindow.
    bool IsLive() const { return !queue->HasEnded(); }
};

// Process-wide and never destroyed: threads may still send while the
// process exits.
struct WindowRegistry {
    // Guards windows and next_handle.
    std::mutex windows_mutex;
    std::map<WindowHandle, std::shared_ptr<MessageWindow>> windows;
    // Only incremented, so a destroyed window's handle is not handed out again.
    std::uint64_t next_handle = 1;

    // Guards message_ids and next_message.
    std::mutex message_names_mutex;
    std::map<std::string, MessageId, std::less<>> message_ids;
    // Next free id, moving up from kFirstRegisteredMessage; once past kLastRegisteredMessage no
    // new names are accepted.
    MessageId next_message = kFirstRegisteredMessage;
};

WindowRegistry& Registry() {
    static auto* registry = new WindowRegistry;
    return *registry;
}

std::shared_ptr<MessageWindow> Lookup(WindowHandle handle) {
    auto& registry = Registry();
    std::lock_guard lock(registry.windows_mutex);
    const auto it = registry.windows.find(handle);
    return it == registry.windows.end() ? nullptr : it->second;
}

// The call as it runs on the window's thread: nothing once the window is
// destroyed, even when the message was queued before.
std::optional<LResult> CallProc(MessageWindow& window, MessageId message, WParam wparam,
                                LParam lparam) {
    const auto proc = window.LoadProc();
    if (!proc) return std::nullopt;
    return (*proc)(message, wparam, lparam);
}

// The handle doubles as the work owner, which lets Cancel find every call queued for this window.
WorkOwner OwnerOf(WindowHandle handle) {
    return static_cast<WorkOwner>(handle);
}

WindowHandle CreateWindowOnQueue(std::shared_ptr<DispatchQueue> queue, std::string class_name,
                                 std::string caption, WindowProc proc) {
    // An empty handler, a null queue or one already ended gives kNoWindow without using up a
    // handle.
    if (!proc || !queue || queue->HasEnded()) return kNoWindow;
    auto window = std::make_shared<MessageWindow>();
    window->class_name = std::move(class_name);
    window->caption = std::move(caption);
    window->queue = std::move(queue);
    window->proc = std::make_shared<const WindowProc>(std::move(proc));
    auto& registry = Registry();
    std::lock_guard lock(registry.windows_mutex);
    window->handle = static_cast<WindowHandle>(registry.next_handle++);
    registry.windows.emplace(window->handle, window);
    return window->handle;
}

}  // namespace

// The same name always gets the same id: the first name gets kFirstRegisteredMessage, a second
// distinct name the next id, and asking for the first again returns its old id. An empty name, or
// a new name once the range is spent, gives 0.
MessageId RegisterWindowMessage(std::string_view name) {
    if (name.empty()) return 0;
    auto& registry = Registry();
    std::lock_guard lock(registry.message_names_mutex);
    const auto it = registry.message_ids.find(name);
    if (it != registry.message_ids.end()) return it->second;
    if (registry.next_message > kLastRegisteredMessage) return 0;
    const MessageId id = registry.next_message++;
    registry.message_ids.emplace(std::string(name), id);
    return id;
}

WindowHandle CreateMessageWindow(Dispatcher& dispatcher, std::string class_name,
                                 std::string caption, WindowProc proc) {
    return CreateWindowOnQueue(dispatcher.queue(), std::move(class_name), std::move(caption),
                               std::move(proc));
}

WindowHandle CreateMessageWindowOnThisThread(std::string class_name, std::string caption,
                                             WindowProc proc) {
    return CreateWindowOnQueue(CurrentDispatchQueue(), std::move(class_name), std::move(caption),
                               std::move(proc));
}

// An unknown or already destroyed handle returns at once. Erasing from the registry first makes
// new Send and Post calls fail their lookup before the handler is dropped.
void DestroyMessageWindow(WindowHandle handle) {
    std::shared_ptr<MessageWindow> window;
    {
        auto& registry = Registry();
        std::lock_guard lock(registry.windows_mutex);
        const auto it = registry.windows.find(handle);
        if (it == registry.windows.end()) return;
        window = std::move(it->second);
        registry.windows.erase(it);
    }
    // No call starts after this; calls already running hold their own
    // reference to the handler, and Cancel waits for them.
    window->TakeProc().reset();
    window->queue->Cancel(OwnerOf(handle));
}

// Empty class name or caption matches anything; the map is ordered by handle, so the oldest live
// match wins.
WindowHandle FindMessageWindow(std::string_view class_name, std::string_view caption) {
    auto& registry = Registry();
    std::lock_guard lock(registry.windows_mutex);
    for (const auto& [handle, window] : registry.windows) {
        if (!class_name.empty() && window->class_name != class_name) continue;
        if (!caption.empty() && window->caption != caption) continue;
        if (window->IsLive()) return handle;
    }
    return kNoWindow;
}

bool IsMessageWindow(WindowHandle handle) {
    const auto window = Lookup(handle);
    return window && window->IsLive();
}

// False only when the handle is unknown; otherwise the queue's answer. The lambda holds the
// window, so if it is destroyed before the call runs, CallProc simply yields no result.
bool SendMessage(WindowHandle handle, MessageId message, WParam wparam, LParam lparam,
                 LResult* result) {
    auto window = Lookup(handle);
    if (!window) return false;
    // Our own reference: the window may go while the call runs.
    const auto queue = window->queue;
    return queue->Send([window = std::move(window), message, wparam,
                        lparam] { return CallProc(*window, message, wparam, lparam); },
                       result, OwnerOf(handle));
}

// Same path as SendMessage, but the handler's result is discarded.
bool PostMessage(WindowHandle handle, MessageId message, WParam wparam, LParam lparam) {
    auto window = Lookup(handle);
    if (!window) return false;
    const auto queue = window->queue;
    return queue->Post([window = std::move(window), message, wparam,
                        lparam] { CallProc(*window, message, wparam, lparam); },
                       OwnerOf(handle));
}

}  // namespace velt::platform
