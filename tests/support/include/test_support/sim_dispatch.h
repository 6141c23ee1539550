#pragma once

// Collects what libSimConnect dispatches, for tests that play a module.
// Header only: its users link libSimConnect, the support library does not.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "simconnect/simconnect.h"

namespace velt::test {

struct SimRecords {
    std::vector<std::vector<uint8_t>> records;

    std::size_t Count(uint32_t id) const {
        std::size_t count = 0;
        for (const auto& record : records) {
            count += reinterpret_cast<const SimConnectRecv*>(record.data())->id == id ? 1 : 0;
        }
        return count;
    }
};

inline void CollectRecord(const SimConnectRecv* message, uint32_t size, void* context) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(message);
    EXPECT_EQ(message->size, size);
    static_cast<SimRecords*>(context)->records.emplace_back(bytes, bytes + size);
}

// Dispatches until `done` or a broken connection, at most 5 s; the last
// result.
template <typename Done>
SimConnectResult DispatchUntil(SimConnectHandle handle, SimRecords& seen, Done done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    SimConnectResult result = kSimConnectOk;
    while (std::chrono::steady_clock::now() < limit) {
        result = SimConnect_CallDispatch(handle, CollectRecord, &seen);
        if (result != kSimConnectOk || done()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return result;
}

}  // namespace velt::test
