/*
 * Reads and builds board interface names. MatchInterfaceName upper-cases the name, cuts out the
 * VID_, PID_ and MI_ fields with Field, reads each with ParseHex and checks the ids with
 * IsAcceptedBoard. FormatInterfaceName writes the same fields in the same order and with the same
 * separators, so a name it builds for accepted ids and an interface number 0..255 matches again.
 */
#include "boardio/interface_name.h"

#include <cctype>
#include <cstdio>

namespace velt::boardio {
namespace {

std::string UpperCase(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper;
}

// Only upper-case letters count as digits; ParseHex upper-cases its text first.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The text between `marker` and the next `end` (or the end of the name).
std::string_view Field(std::string_view name, std::string_view marker, char end) {
    const auto start = name.find(marker);
    if (start == std::string_view::npos) {
        return {};
    }
    const std::string_view rest = name.substr(start + marker.size());
    // When `end` is missing, find gives npos and substr keeps the whole rest.
    return rest.substr(0, rest.find(end));
}

}  // namespace

std::uint32_t ParseHex(std::string_view text) {
    const std::string upper = UpperCase(text);
    std::string_view digits = upper;
    // The check runs after upper-casing, so a "0x" prefix is skipped as well.
    if (digits.size() >= 2 && digits[0] == '0' && digits[1] == 'X') {
        digits.remove_prefix(2);
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            break;
        }
        // "3EA" goes 0x3, then 0x3E, then 0x3EA.
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool IsAcceptedBoard(std::uint16_t vendor_id, std::uint16_t product_id) {
    const bool vendor = vendor_id == 0x1FD1 || vendor_id == 0x07C0;
    const bool product = product_id == 0x03E8 || product_id == 0x03EA || product_id == 0x1583;
    return vendor && product;
}

bool MatchInterfaceName(std::string_view name, int interface_number) {
    const std::string upper = UpperCase(name);
    const std::uint32_t vendor = ParseHex(Field(upper, "VID_", '&'));
    const std::uint32_t product = ParseHex(Field(upper, "PID_", '&'));
    const std::uint32_t interface = ParseHex(Field(upper, "MI_", '#'));
    // The range checks come before the casts, so "VID_107C0" (0x107C0) is not cut down to the
    // accepted 0x07C0. A missing field reads as 0 and fails, and a negative interface number never
    // matches.
    return vendor <= 0xFFFF && product <= 0xFFFF &&
           IsAcceptedBoard(static_cast<std::uint16_t>(vendor),
                           static_cast<std::uint16_t>(product)) &&
           interface_number >= 0 && interface == static_cast<std::uint32_t>(interface_number);
}

std::string FormatInterfaceName(std::uint16_t vendor_id, std::uint16_t product_id,
                                int interface_number, std::string_view instance) {
    char ids[64];
    std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X&MI_%02X", vendor_id, product_id,
                  static_cast<unsigned>(interface_number) & 0xFFu);
    // '#' separates the parts of the name, and the MI_ field ends at the first '#'.
    std::string safe(instance);
    for (char& c : safe) {
        if (c == '#') {
            c = '_';
        }
    }
    // The HID interface class of Windows, so the name reads like one.
    return std::string("\\\\?\\HID#") + ids + "#" + safe +
           "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

}  // namespace velt::boardio
