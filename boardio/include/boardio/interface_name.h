#pragma once

// Text helpers of board discovery: hexadecimal numbers in board names, and
// the recognition of a board's HID interface by its interface name of the
// Windows form "\\?\HID#VID_07C0&PID_03EA&MI_01#...#{...}", which the change
// detector builds for every hot-plug notice.

#include <cstdint>
#include <string>
#include <string_view>

namespace velt::boardio {

// Upper-cases `text`, skips a leading "0X", then reads hexadecimal digits up
// to the first other character. Empty text or a first character that is no
// digit gives 0; digits beyond 32 bits shift the high ones out.
std::uint32_t ParseHex(std::string_view text);

// True when `name` carries an accepted vendor id (0x1FD1, 0x07C0), an
// accepted product id (0x03E8, 0x03EA, 0x1583) and interface number
// `interface_number`. Case does not matter.
bool MatchInterfaceName(std::string_view name, int interface_number);

// True for a vendor / product id pair of a CDU board.
bool IsAcceptedBoard(std::uint16_t vendor_id, std::uint16_t product_id);

// An interface name of the Windows form for the given ids; `instance` goes
// into the instance part (no '#' allowed there, it is replaced by '_').
std::string FormatInterfaceName(std::uint16_t vendor_id, std::uint16_t product_id,
                                int interface_number, std::string_view instance);

}  // namespace velt::boardio
