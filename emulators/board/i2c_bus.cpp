/*
 * Routes host write and read reports to the attached devices by address byte. The device of a
 * write without a stop is kept in addressed_, so a later write without a start continues that
 * transfer and a read replaces it. Every path returns an answer report, and a failed one carries
 * 0x80 in byte 1.
 */
#include "i2c_bus.h"

#include "i2c_devices.h"

namespace velt::vboard {

namespace {

constexpr uint8_t kStart = 0x80;
constexpr uint8_t kStop = 0x40;
constexpr uint8_t kCountMask = 0x07;
constexpr uint8_t kFailed = 0x80;
constexpr uint8_t kReadBit = 0x01;
// Room in a report for the bytes after the id byte and the flags or count byte.
constexpr std::size_t kMaxPayload = kFunctionReportSize - 2;

InputReport Answer(uint8_t id, uint8_t status) {
    InputReport answer{};
    answer[0] = id;
    answer[1] = status;
    return answer;
}

}  // namespace

void I2cBus::Attach(uint8_t address_byte, I2cDevice& device) {
    // The read bit is masked, so both address bytes of a device find it; a second Attach at the
    // same address replaces the first.
    devices_[static_cast<uint8_t>(address_byte & ~kReadBit)] = &device;
}

void I2cBus::SetEnabled(bool on) {
    if (!on) {
        Release();
    }
    enabled_ = on;
}

InputReport I2cBus::Write(std::span<const uint8_t> report) {
    const InputReport failed = Answer(report_id::kI2cWrite, kFailed);
    const uint8_t flags = report[1];
    // The count includes the address byte. Example: flags 0xC3 mean start, stop and three bytes:
    // an address and two data bytes, answered with count 3.
    const std::size_t count = flags & kCountMask;
    if (!enabled_ || count == 0 || count > kMaxPayload) {
        Release();
        return failed;
    }
    std::size_t next = 2;
    if ((flags & kStart) != 0) {
        const uint8_t address = report[next++];
        // An address byte with the read bit set is refused for a write.
        addressed_ = (address & kReadBit) == 0 ? Find(address) : nullptr;
        if (addressed_ == nullptr || !addressed_->Start(false)) {
            addressed_ = nullptr;
            return failed;
        }
    }
    // A write without a start and with no addressed device fails; the bus is already idle.
    if (addressed_ == nullptr) {
        return failed;
    }
    for (; next < 2 + count; ++next) {
        if (!addressed_->WriteByte(report[next])) {
            Release();
            return failed;
        }
    }
    // Without a stop the device stays addressed for a later write or read.
    if ((flags & kStop) != 0) {
        Release();
    }
    return Answer(report_id::kI2cWrite, static_cast<uint8_t>(count));
}

InputReport I2cBus::Read(std::span<const uint8_t> report) {
    const InputReport failed = Answer(report_id::kI2cRead, kFailed);
    // Unlike a write, byte 1 is the bare count, with no flags.
    const std::size_t count = report[1];
    const uint8_t address = report[2];
    // A read begins with a (repeated) start: an unfinished write ends here
    // without a stop.
    addressed_ = nullptr;
    if (!enabled_ || count == 0 || count > kMaxPayload || (address & kReadBit) == 0) {
        return failed;
    }
    I2cDevice* device = Find(address);
    if (device == nullptr || !device->Start(true)) {
        return failed;
    }
    InputReport answer = Answer(report_id::kI2cRead, static_cast<uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        answer[2 + i] = device->ReadByte();
    }
    // A read always ends with a stop, so nothing stays addressed after it.
    device->Stop();
    return answer;
}

void I2cBus::PowerUp() {
    addressed_ = nullptr;
    enabled_ = false;
}

I2cDevice* I2cBus::Find(uint8_t address_byte) const {
    const auto it = devices_.find(static_cast<uint8_t>(address_byte & ~kReadBit));
    return it == devices_.end() ? nullptr : it->second;
}

void I2cBus::Release() {
    // The pointer is cleared after Stop, so a device sees one stop per transfer.
    if (addressed_ != nullptr) {
        addressed_->Stop();
        addressed_ = nullptr;
    }
}

}  // namespace velt::vboard
