#pragma once

// Message windows: named endpoints that run a handler on their dispatcher's
// thread, found by class and caption, reached with registered message ids.
// This is how plug-in modules and the controller talk inside one process;
// the registry is process-wide, so every library that links the platform
// layer meets the same windows. Everything here is thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dispatcher.h"

namespace velt::platform {

using MessageId = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

using WindowProc = std::function<LResult(MessageId, WParam, LParam)>;

// Opaque and never reused within the process: a handle of a destroyed
// window simply names no window.
enum class WindowHandle : std::uint64_t {};
inline constexpr WindowHandle kNoWindow{};

inline constexpr MessageId kFirstRegisteredMessage = 0xC000;
inline constexpr MessageId kLastRegisteredMessage = 0xFFFF;

// The id registered for `name` (compared exactly), the same for the life of
// the process; a new one from kFirstRegisteredMessage up for a new name.
// 0 for an empty name or when the range is used up.
MessageId RegisterWindowMessage(std::string_view name);

// A window whose handler runs on `dispatcher`'s thread. kNoWindow when the
// dispatcher has ended or `proc` is empty.
WindowHandle CreateMessageWindow(Dispatcher& dispatcher, std::string class_name,
                                 std::string caption, WindowProc proc);

// The same on the dispatcher that runs on the calling thread; kNoWindow when
// the thread runs none (a module's window made on whatever thread called it).
WindowHandle CreateMessageWindowOnThisThread(std::string class_name, std::string caption,
                                             WindowProc proc);

// After it returns the handler is never called again, no call of it is
// running, and the handler itself has been released - unless it was called
// on the window's own thread (from inside the handler, say), where running
// calls finish first. Queued messages are dropped; their senders get false.
// The owner of a window destroys it before its handler's code goes (before
// a module is unloaded).
void DestroyMessageWindow(WindowHandle window);

// The oldest window whose class and caption match exactly; an empty
// class_name or caption matches any. Windows whose loop has ended are not
// found. kNoWindow when none matches.
WindowHandle FindMessageWindow(std::string_view class_name, std::string_view caption);

// True while the window exists and its loop has not ended.
bool IsMessageWindow(WindowHandle window);

// Runs the handler on the window's thread (directly when the caller is on
// it) and stores its answer in *result. False, without waiting, when there
// is no such window or its loop has ended; false as soon as the window is
// destroyed or its loop ends while the sender waits, and when the handler
// threw. A sender that runs a dispatcher keeps running messages sent to its
// own thread while it waits.
bool SendMessage(WindowHandle window, MessageId message, WParam wparam, LParam lparam,
                 LResult* result = nullptr);

// Queues the message for the window's thread, behind any sent messages.
// False when there is no such window or its loop has ended.
bool PostMessage(WindowHandle window, MessageId message, WParam wparam, LParam lparam);

}  // namespace velt::platform
