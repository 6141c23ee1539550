#pragma once

#include <cstdint>

#include "platform/message_windows.h"

namespace tester {

// Work a board thread hands to a test window's thread: wParam the switch
// number, lParam the wall-clock time of the press in milliseconds.
inline constexpr velt::platform::MessageId kKeyPressMessage = 0x8001;
// wParam the brightness level.
inline constexpr velt::platform::MessageId kBrightnessMessage = 0x8002;

// The registered ids of the controller's requests and of the test report
// request that a test window answers.
velt::platform::MessageId SetLedMessage();
velt::platform::MessageId ReportTestMessage();
velt::platform::MessageId ReportRequestMessage();

inline constexpr const char* kReportRequestName = "{7FCB0118-0251-4982-A7EA-3E81EED46902}";

// LED numbers of the outputs that are not lamps.
inline constexpr int32_t kBacklightLed = 253;
inline constexpr int32_t kDisplayLed = 254;

// Sends "VELT-CDU-SETLED" to the controller's window and waits for it to be
// handled; dropped when there is no controller window.
void SendLedRequest(int32_t device_id, int32_t led, bool on);
// Posts the test report message to the controller's window; false when
// there is none.
bool PostTestReport(int32_t device_id);

}  // namespace tester
