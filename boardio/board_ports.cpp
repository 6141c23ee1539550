// The board's four I/O ports: reading their state and driving single pins,
// with a cache of the last port bytes so a pin write needs no read.

#include <algorithm>
#include <mutex>

#include "boardio/cpinfusion_controller.h"

namespace velt::boardio {

void CpinFUSIONController::ReadPorts(int* port0, int* port1, int* port2, int* port3) {
    std::lock_guard<std::recursive_mutex> exchange_guard(exchange_lock_);
    EmptyQueue(kReportClassPortState);  // a late answer to an earlier request
    const FunctionReport request{kPortStateId};
    if (Write(kFunctionPipe, request.data(), kFunctionReportLength) !=
        static_cast<int>(kFunctionReportLength)) {
        return;
    }
    FunctionReport reply{};
    if (ReadWithQueue(kReportClassPortState, kFunctionPipe, reply.data(), kFunctionReportLength) !=
            static_cast<int>(kFunctionReportLength) ||
        reply[kReportIdByte] != kPortStateId) {
        return;
    }
    int* outputs[4] = {port0, port1, port2, port3};
    for (std::size_t i = 0; i < 4; ++i) {
        if (outputs[i] != nullptr) {
            *outputs[i] = reply[kPortBytesOffset + i];
        }
    }
}

bool CpinFUSIONController::SetPortBit(int port, int pin, bool drive_low) {
    if (port < 0 || port > 3 || pin < 0 || pin > 7) {
        return false;
    }
    std::lock_guard<std::mutex> port_cache_guard(port_cache_lock_);
    if (std::all_of(port_cache_.begin(), port_cache_.end(),
                    [](int value) { return value == -1; })) {
        ReadPorts(&port_cache_[0], &port_cache_[1], &port_cache_[2], &port_cache_[3]);
    }
    int& value = port_cache_[static_cast<std::size_t>(port)];
    const int bit = 1 << pin;
    const bool high = (value & bit) != 0;
    if (drive_low != high) {
        return true;  // the pin already has that state
    }
    const int before = value;
    value = drive_low ? (value & ~bit) : (value | bit);
    const std::uint8_t report[kPortReportLength] = {
        kPortWriteId, static_cast<std::uint8_t>(port_cache_[0]),
        static_cast<std::uint8_t>(port_cache_[1]), static_cast<std::uint8_t>(port_cache_[2]),
        static_cast<std::uint8_t>(port_cache_[3])};
    if (Write(kPortPipe, report, kPortReportLength) != static_cast<int>(kPortReportLength)) {
        // The pin kept its old state; a retry must write again.
        value = before;
        return false;
    }
    return true;
}

}  // namespace velt::boardio
