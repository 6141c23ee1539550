#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Board key (the serial number as text) and device id (the key read as a
// hexadecimal number) convert into each other.
int32_t DeviceIdFromKey(std::string_view key);
std::string DeviceKeyFromId(int32_t id);
