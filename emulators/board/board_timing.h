#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <span>

#include "report.h"

namespace velt::vboard {

// How long a real board takes: its input pipe carries one report per USB
// interrupt interval, and its I2C bus moves a byte and its acknowledge in 9
// bit times, plus one for the start and one for the stop condition.
struct BoardTiming {
    std::chrono::microseconds report_interval{1000};
    std::chrono::microseconds bit_time{10};  // 100 kHz

    static BoardTiming Real() { return {}; }
    // Instant answers, for unit tests.
    static BoardTiming Fast() {
        return {std::chrono::microseconds(0), std::chrono::microseconds(0)};
    }

    bool Instant() const { return report_interval.count() == 0 && bit_time.count() == 0; }

    // The bus time of the transfer that a host's report asks for: a write
    // (0x02) of its byte count, a read (0x03) of its address byte and count;
    // 0 for every other report.
    std::chrono::microseconds TransferTime(std::span<const uint8_t> report) const;
};

// The board's way out for input reports. The board works through the host's
// reports one after the other, so an answer is ready when every transfer
// asked for before it and its own are done; a report then leaves no earlier
// than it is ready and one interval after the report before it. Time is
// passed in, so that tests need no clock.
class ReportPacer {
public:
    using Time = std::chrono::steady_clock::time_point;
    // Reports kept for a host that asks faster than the pipe carries; the
    // oldest go first, so the memory stays bounded.
    static constexpr std::size_t kMaxWaiting = 256;

    explicit ReportPacer(BoardTiming timing) : timing_(timing) {}

    // A host's report taken at `now`: when its answers are ready.
    Time Served(std::span<const uint8_t> report, Time now);
    // Queues a report that is ready at `ready`.
    void Push(const InputReport& report, Time ready);
    // The next report when it may leave at `now`; at most one per call, so
    // that a late call cannot let a burst out at once.
    std::optional<InputReport> TakeDue(Time now);
    // When the next report may leave; nothing when none waits.
    std::optional<Time> NextDeparture() const;
    // The board lost power: nothing waits, the bus is idle.
    void Clear();

private:
    struct Waiting {
        InputReport report;
        Time ready;
    };

    BoardTiming timing_;
    std::deque<Waiting> waiting_;
    std::optional<Time> last_departure_;
    Time busy_until_{};
};

}  // namespace velt::vboard
