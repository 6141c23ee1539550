#pragma once

// The reports a pipe has received and nobody has read yet: 128 slots, the
// oldest report given up when a new one arrives at a full ring.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hid/hid_backend.h"

namespace velt::boardio::hid {

class ReportRing {
public:
    static constexpr int kSlots = 128;
    using Report = std::array<std::uint8_t, kMaxReportLength>;

    ReportRing() : slots_(kSlots) {}

    // Keeps `length` bytes of `report` (at most kMaxReportLength), the rest
    // of the slot zero.
    void Append(const std::uint8_t* report, std::size_t length);
    // The oldest report; false when there is none.
    bool Take(Report* report);
    void Clear();
    int Count() const { return count_; }

private:
    std::vector<Report> slots_;
    int read_index_ = 0;
    int write_index_ = 0;
    int count_ = 0;
};

}  // namespace velt::boardio::hid
