/*
 * Registers each message id once and addresses the controller's message window for LED requests
 * and test reports.
 */
#include "tester/tester_messages.h"

#include "common/module_interface.h"

namespace tester {

using velt::platform::FindMessageWindow;
using velt::platform::kNoWindow;
using velt::platform::MessageId;
using velt::platform::RegisterWindowMessage;
using velt::platform::WindowHandle;

namespace {

// Looked up on every call, so a controller window made or destroyed after the module loaded is
// found or skipped.
WindowHandle ControllerWindow() {
    return FindMessageWindow(velt::module::kControllerWindowClass,
                             velt::module::kControllerWindowCaption);
}

}  // namespace

MessageId SetLedMessage() {
    // A function-local static, so registration runs only on the first call, thread-safely, and
    // later calls return the same id.
    static const MessageId id = RegisterWindowMessage(velt::module::kSetLedMessage);
    return id;
}

MessageId ReportTestMessage() {
    static const MessageId id = RegisterWindowMessage(velt::module::kReportTestMessage);
    return id;
}

MessageId ReportRequestMessage() {
    static const MessageId id = RegisterWindowMessage(kReportRequestName);
    return id;
}

void SendLedRequest(int32_t device_id, int32_t led, bool on) {
    const WindowHandle controller = ControllerWindow();
    if (controller == kNoWindow) return;
    // The on state goes in bit 16 and the LED number in the low 16 bits: LED 254 on gives 0x100FE.
    const auto lparam = static_cast<velt::platform::LParam>((on ? 1u : 0u) << 16 |
                                                            (static_cast<uint32_t>(led) & 0xFFFF));
    // Blocks until the controller's handler has run; its result is not read.
    velt::platform::SendMessage(controller, SetLedMessage(),
                                static_cast<velt::platform::WParam>(device_id), lparam);
}

bool PostTestReport(int32_t device_id) {
    const WindowHandle controller = ControllerWindow();
    if (controller == kNoWindow) return false;
    // Returns without waiting; true only means the message was queued.
    return velt::platform::PostMessage(controller, ReportTestMessage(),
                                       static_cast<velt::platform::WParam>(device_id), 0);
}

}  // namespace tester
