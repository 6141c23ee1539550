#include "core/device_id.h"

#include <cstdio>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

int32_t DeviceIdFromKey(std::string_view key) {
    if (key.size() >= 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
        key.remove_prefix(2);
    }
    // Serial numbers have at most eight digits; more would not fit a device
    // id, and the value wraps as the 32-bit reading of the digits would.
    uint32_t id = 0;
    for (char c : key) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            break;
        }
        id = (id << 4) | static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(id);
}

std::string DeviceKeyFromId(int32_t id) {
    char text[16];
    std::snprintf(text, sizeof(text), "%.08X", static_cast<unsigned>(id));
    return text;
}
