#pragma once

#include <cstdint>
#include <map>
#include <span>

#include "report.h"

namespace velt::vboard {

class I2cDevice;

// The board's I2C master function, driven by the host's 0x01, 0x02 and 0x03
// reports. Every write and read is answered with a report of the same id;
// byte 1 of the answer has bit 7 set when the transfer failed (function off,
// bad byte count, nobody acknowledged) and otherwise holds the number of
// bytes moved; a read's bytes follow from byte 2 on.
//
// A write report: byte 1 is the flags (0x80 start, 0x40 stop, bits 0..2 the
// byte count 1..6), the bytes follow. With a start its first byte is the
// address byte. Without a stop the device stays addressed, so a later write
// without start goes on where this one ended and a read makes a repeated
// start. A read report: byte 1 is the count 1..6, byte 2 the address byte
// (read bit set); it ends with a stop. A failed transfer releases the bus.
class I2cBus {
public:
    // Puts `device` on the bus at a write address byte (bit 0 clear). The
    // device must outlive the bus.
    void Attach(uint8_t address_byte, I2cDevice& device);

    void SetEnabled(bool on);
    bool Enabled() const { return enabled_; }

    InputReport Write(std::span<const uint8_t> report);
    InputReport Read(std::span<const uint8_t> report);

    // Power-up: function off, bus idle.
    void PowerUp();

private:
    I2cDevice* Find(uint8_t address_byte) const;
    void Release();

    std::map<uint8_t, I2cDevice*> devices_;  // by write address byte
    I2cDevice* addressed_ = nullptr;         // device of an unfinished write
    bool enabled_ = false;
};

}  // namespace velt::vboard
