#pragma once

// The HID transport: a process-wide module of plain functions over global
// state. It finds the CDU boards (real ones through hidraw, virtual ones in
// the virtual board folder), opens both interfaces ("pipes") of each board,
// collects input reports into a ring per pipe and offers blocking report
// reads with a timeout and report writes.
//
// Every function sets the calling thread's last error (LastError) as well as
// returning its result: kErrorSuccess, kErrorInvalidParameter for an unknown,
// closed or not handed-out handle, a pipe above 1 or a null buffer with a
// non-zero length, and kErrorTimeout for a read or write that produced nothing.
//
// Reports are laid out as on Windows: byte 0 is the report id (0 for a device
// without numbered reports), and every report of a pipe has the pipe's full
// length (pipe 0 output: 5 bytes; pipe 1 input and output: 8 bytes).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace velt::boardio {

// Opaque: a handle is checked against the transport's device list on every
// call and never dereferenced, so a stale or forged handle is only "unknown".
struct HidDevice;
using HidHandle = HidDevice*;

inline constexpr std::uint32_t kErrorSuccess = 0;
inline constexpr std::uint32_t kErrorInvalidParameter = 87;
inline constexpr std::uint32_t kErrorTimeout = 1460;

inline constexpr std::uint32_t kInfiniteTimeout = 0xFFFFFFFFu;
inline constexpr int kMaxHandedOutDevices = 32;
inline constexpr int kReportRingSlots = 128;

// Serial numbers are UTF-16 text as USB string descriptors carry them: at
// most 8 characters and a terminator.
inline constexpr int kSerialNumberChars = 9;

// The calling thread's last error.
std::uint32_t LastError();
void SetLastError(std::uint32_t error);

// The board layer never writes to standard error. What it could not do and a
// user may want to know (a board node it may not open, with what to do about
// it; a virtual board descriptor it skipped; a watch it could not set up) is
// kept as text, for the front end to show. Any thread; the transport and the
// device change detector both note here.
// The latest problem; empty while there was none.
std::string LastProblem();
// The problems noted since the previous call, oldest first; when nobody
// took them, only the latest 64.
std::vector<std::string> TakeProblems();

// Closes whatever was open, scans for boards and opens each one; at most
// kMaxHandedOutDevices are handed out. The first handed-out handle, or null.
HidHandle OpenAllDevices();

// Closes every board: blocked reads and writes return at once with nothing,
// every reader thread is joined, and every former handle becomes unknown.
void CloseAllDevices(HidHandle unused = nullptr);

// Number of handed-out boards, 0..kMaxHandedOutDevices.
int DeviceCount();

// The handle at 1-based `index`; null with kErrorInvalidParameter when the
// index is 0 or above DeviceCount().
HidHandle DeviceAt(int index);

// True while the transport knows `handle` (between OpenAllDevices and
// CloseAllDevices).
bool IsKnownDevice(HidHandle handle);

// The board's USB product id and version number; 0 with
// kErrorInvalidParameter for an unknown handle.
std::uint16_t ProductId(HidHandle handle);
std::uint16_t Revision(HidHandle handle);

// Copies the serial number into `buffer` (kSerialNumberChars characters,
// all zero when the board has none). True when it is not empty.
bool SerialNumber(HidHandle handle, char16_t* buffer);

// The file that the board lock between processes is taken on: a real
// board's hidraw node, a virtual board's descriptor. Empty for an unknown
// handle (kErrorInvalidParameter).
std::string BoardLockPath(HidHandle handle);

// Milliseconds a read waits for a report; kInfiniteTimeout until set.
bool SetReadTimeout(HidHandle handle, std::uint32_t milliseconds);

// Sends `length` ÷ output-report-length whole reports on `pipe` (0 or 1),
// stopping at the first that is not sent completely. Bytes written.
std::uint32_t WriteReports(HidHandle handle, std::uint32_t pipe, const void* buffer,
                           std::uint32_t length);

// Reads `length` ÷ input-report-length whole reports from `pipe`, oldest
// first, stopping at the first read that yields nothing within the read
// timeout. Bytes read.
std::uint32_t ReadReports(HidHandle handle, std::uint32_t pipe, void* buffer, std::uint32_t length);

// ReadReports that waits for reports until `deadline` instead of for the read
// timeout; for a caller that sleeps a pause and the read after it as one wait.
std::uint32_t ReadReportsUntil(HidHandle handle, std::uint32_t pipe, void* buffer,
                               std::uint32_t length,
                               std::chrono::steady_clock::time_point deadline);

}  // namespace velt::boardio
