/*
 * Checks that a device key reads as hexadecimal, with an optional 0x or 0X prefix, up to its first
 * other character, and that an id formats back as eight upper-case digits.
 */
#include "core/device_id.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceIdFromKey, ReadsHexadecimalUpToTheFirstOtherCharacter) {
    struct Case {
        const char* key;
        int32_t id;
    };
    // "12G4" stops at G and reads 0x12; "x12" has no leading digit and gives 0.
    const Case cases[] = {
        {"000001FF", 511}, {"00000A10", 2576}, {"0000082e", 0x82E},
        {"0x1A", 26},      {"0X1a", 26},       {"12G4", 0x12},
        {"", 0},           {"ZZZZ", 0},        {"00000000", 0},
        {"FFFFFFFF", -1},  {"0x", 0},          {"x12", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceIdFromKey(c.key), c.id) << c.key;
    }
}

TEST(DeviceKeyFromId, FormatsEightUpperCaseDigits) {
    EXPECT_EQ(DeviceKeyFromId(511), "000001FF");
    EXPECT_EQ(DeviceKeyFromId(0x82E), "0000082E");
    EXPECT_EQ(DeviceIdFromKey(DeviceKeyFromId(0x7ABCDEF1)), 0x7ABCDEF1);
}

}  // namespace
