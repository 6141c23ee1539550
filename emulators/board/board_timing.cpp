/*
 * Works out how long a board's I2C transfer takes and paces its input reports. Each host report
 * goes through Served to get its ready time, its answers go through Push, and the caller polls
 * NextDeparture and TakeDue to send them one per interval.
 */
#include "board_timing.h"

#include <algorithm>

namespace velt::vboard {

namespace {

constexpr int kBitsPerByte = 9;       // 8 data bits and the acknowledge
constexpr int kStartAndStopBits = 2;  // about one bit time each
constexpr std::size_t kMaxPayload = kFunctionReportSize - 2;

}  // namespace

std::chrono::microseconds BoardTiming::TransferTime(std::span<const uint8_t> report) const {
    if (report.size() < 2) {
        return {};
    }
    std::size_t bytes = 0;
    if (report[0] == report_id::kI2cWrite) {
        // A write of 3 bytes costs 3 × 9 + 2 = 29 bit times, which is 290 µs at the real 10 µs bit
        // time.
        bytes = report[1] & 0x07;  // the address byte, when sent, is counted here
    } else if (report[0] == report_id::kI2cRead) {
        bytes = 1 + std::min<std::size_t>(report[1], kMaxPayload);
    } else {
        return {};
    }
    const auto bits = static_cast<long>(bytes * kBitsPerByte + kStartAndStopBits);
    return bit_time * bits;
}

ReportPacer::Time ReportPacer::Served(std::span<const uint8_t> report, Time now) {
    // Starting from the later of now and the end of the previous transfer makes transfers run back
    // to back, one at a time.
    busy_until_ = std::max(busy_until_, now) + timing_.TransferTime(report);
    return busy_until_;
}

void ReportPacer::Push(const InputReport& report, Time ready) {
    if (waiting_.size() == kMaxWaiting) {
        waiting_.pop_front();
    }
    waiting_.push_back(Waiting{report, ready});
}

std::optional<InputReport> ReportPacer::TakeDue(Time now) {
    const auto departure = NextDeparture();
    if (!departure || *departure > now) {
        return std::nullopt;
    }
    const InputReport report = waiting_.front().report;
    waiting_.pop_front();
    // The interval is counted from when the report is actually taken, not from when it could first
    // have left.
    last_departure_ = now;
    return report;
}

std::optional<ReportPacer::Time> ReportPacer::NextDeparture() const {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    Time departure = waiting_.front().ready;
    if (last_departure_) {
        departure = std::max(departure, *last_departure_ + timing_.report_interval);
    }
    return departure;
}

void ReportPacer::Clear() {
    waiting_.clear();
    last_departure_.reset();
    busy_until_ = Time{};
}

}  // namespace velt::vboard
