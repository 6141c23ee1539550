/*
 * A fixed circle of slots. Append writes at write_index_, first moving read_index_ past the oldest
 * report when all 128 slots are taken, and Take copies out at read_index_.
 */
#include "hid/report_ring.h"

#include <algorithm>
#include <cstring>

namespace velt::boardio::hid {

void ReportRing::Append(const std::uint8_t* report, std::size_t length) {
    if (count_ == kSlots) {
        read_index_ = (read_index_ + 1) % kSlots;
        --count_;
    }
    Report& slot = slots_[write_index_];
    slot.fill(0);
    std::memcpy(slot.data(), report, std::min(length, slot.size()));
    write_index_ = (write_index_ + 1) % kSlots;
    ++count_;
}

bool ReportRing::Take(Report* report) {
    if (count_ == 0) {
        return false;
    }
    *report = slots_[read_index_];
    read_index_ = (read_index_ + 1) % kSlots;
    // Emptying the ring rewinds both indices to slot 0.
    if (--count_ == 0) {
        read_index_ = 0;
        write_index_ = 0;
    }
    return true;
}

void ReportRing::Clear() {
    read_index_ = 0;
    write_index_ = 0;
    count_ = 0;
}

}  // namespace velt::boardio::hid
