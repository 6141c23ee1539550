#pragma once

// The contract between the controller and an integration module: the plain
// C functions a module library exports and the facts outside the exports
// that both sides rely on. Every integer is a signed 32-bit value; text
// buffers belong to the caller.

#include <stdint.h>

#if defined(__GNUC__)
#define VELT_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define VELT_MODULE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Required exports.
VELT_MODULE_EXPORT int32_t GetModuleUsage(void);
VELT_MODULE_EXPORT int32_t GetModuleName(int32_t index, char* buffer);
VELT_MODULE_EXPORT int32_t Initialize(int32_t usage, int32_t device_id);
VELT_MODULE_EXPORT void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction);
VELT_MODULE_EXPORT int32_t Uninitialize(int32_t device_id);

// Optional exports.
VELT_MODULE_EXPORT void ProcessBrightness(int32_t device_id, int32_t level);
// parent_window is the owner of the module's settings window (a QWidget*
// in the Qt front end). The result is ignored.
VELT_MODULE_EXPORT int32_t ModuleConfiguration(void* parent_window);

// The same functions as pointers, for the controller that looks them up.
typedef int32_t (*GetModuleUsageProc)(void);
typedef int32_t (*GetModuleNameProc)(int32_t index, char* buffer);
typedef int32_t (*InitializeProc)(int32_t usage, int32_t device_id);
typedef void (*ProcessInputProc)(int32_t device_id, int32_t switch_number, int32_t direction);
typedef int32_t (*UninitializeProc)(int32_t device_id);
typedef void (*ProcessBrightnessProc)(int32_t device_id, int32_t level);
typedef int32_t (*ModuleConfigurationProc)(void* parent_window);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
namespace velt::module {

// The only hardware kind the controller accepts: a CDU.
inline constexpr int32_t kHardwareKindCdu = 12;

// Results of Initialize and Uninitialize.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultInvalidDevice = 6;  // unknown usage, or no board in service

// Results of GetModuleName.
inline constexpr int32_t kNameWritten = 0;
inline constexpr int32_t kNoSuchName = 1;

// Text buffers handed to a module hold at least this many bytes.
inline constexpr int kNameBufferSize = 255;

// Initialize(0, 0) starts and Uninitialize(0) stops the module as a whole.
inline constexpr int32_t kWholeModule = 0;

// Switch directions; switch 0 marks the start (1) and end (0) of a complete report.
inline constexpr int32_t kReleased = 0;
inline constexpr int32_t kPressed = 1;
inline constexpr int32_t kReportMarkerSwitch = 0;

// Device id 255 in a request to the controller means every device.
inline constexpr int32_t kAllDevices = 255;

// Brightness levels run from 0 to 255.
inline constexpr int32_t kMaxBrightness = 255;

// How a module finds the controller.
inline constexpr const char* kControllerWindowClass = "#32770";
inline constexpr const char* kControllerWindowCaption = "VELT-Pultrix";

// Held by the controller exactly while debug logging is on.
inline constexpr const char* kLoggingMutexName =
    "VELT-CDU - Logging - {3C3709C3-0798-430b-B003-4D6E00809EB2}";

// Registered messages a module sends to the controller window.
inline constexpr const char* kSetLedMessage = "VELT-CDU-SETLED";
inline constexpr const char* kSetBacklightModeMessage = "CDU-SETBLMODE";
inline constexpr const char* kSetBacklightLevelMessage = "CDU-SETBLLEVEL";
inline constexpr const char* kReportTestMessage = "{E18FAE0A-55E3-4202-B37E-429FB3562421}";

}  // namespace velt::module
#endif
