// A real board's pace, on a clock the test holds: one input report per USB
// interval, and answers that wait for the I2C bus.
#include "board_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_support/report_bytes.h"

namespace velt::vboard {
namespace {

using namespace std::chrono_literals;
using velt::test::ReportArray;
using velt::test::ReportBytes;
using Time = ReportPacer::Time;

// Every time in these tests is an offset from this fixed point on the test's own clock, so each
// expected time is exact.
const Time kStart = Time{} + 1h;

// At 100 kHz a bit takes 10 us and a byte of nine bits 90 us, and the cases fit start and stop
// adding 20 us together. Selecting the register sends two bytes: 2 * 90 + 20 = 200 us. The
// six-byte EEPROM read sends an address byte and six data bytes: 7 * 90 + 20 = 650 us.
TEST(BoardTiming, TransfersTakeNineBitTimesPerByteAtOneHundredKilohertz) {
    struct Case {
        const char* what;
        std::vector<uint8_t> report;
        std::chrono::microseconds time;
    };
    const Case cases[] = {
        // start, address and register byte, stop
        {"select the converter's register", ReportBytes({0x02, 0xC2, 0xA8, 0x00}), 200us},
        // start, address byte, two data bytes, stop
        {"read the converter", ReportBytes({0x03, 0x02, 0xA9}), 290us},
        {"set a chip channel", ReportBytes({0x02, 0xC3, 0xC0, 0x02, 0x80}), 290us},
        {"read six EEPROM bytes", ReportBytes({0x03, 0x06, 0xA1}), 650us},
        {"a key request uses no bus", ReportBytes({0x19}), 0us},
        {"a port request uses no bus", ReportBytes({0xFF}), 0us},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoardTiming::Real().TransferTime(c.report), c.time) << c.what;
        // Fast timing gives every report zero transfer time, whether it uses the bus or not.
        EXPECT_EQ(BoardTiming::Fast().TransferTime(c.report), 0us) << c.what;
    }
}

// Four reports pushed at once leave one per 1 ms interval, and each interval is counted from the
// previous departure rather than from a fixed grid.
TEST(ReportPacer, LetsOneReportOutPerInterval) {
    ReportPacer pacer(BoardTiming::Real());
    for (int id : {0x1A, 0x1B, 0x1C, 0x19}) {
        pacer.Push(ReportArray({id}), kStart);
    }
    EXPECT_EQ(pacer.TakeDue(kStart), ReportArray({0x1A}));
    EXPECT_EQ(pacer.TakeDue(kStart), std::nullopt) << "the next waits for the next interval";
    EXPECT_EQ(pacer.NextDeparture(), kStart + 1ms);
    EXPECT_EQ(pacer.TakeDue(kStart + 999us), std::nullopt);
    EXPECT_EQ(pacer.TakeDue(kStart + 1ms), ReportArray({0x1B}));

    // Called late, it still lets out one report, and counts the interval
    // from the moment it did.
    EXPECT_EQ(pacer.TakeDue(kStart + 10ms), ReportArray({0x1C}));
    // Taking 0x1C at 10 ms moved the next departure to 11 ms rather than to 2 ms.
    EXPECT_EQ(pacer.TakeDue(kStart + 10ms), std::nullopt);
    EXPECT_EQ(pacer.NextDeparture(), kStart + 11ms);
    EXPECT_EQ(pacer.TakeDue(kStart + 11ms), ReportArray({0x19}));
    // An empty queue has no departure time at all.
    EXPECT_EQ(pacer.NextDeparture(), std::nullopt);
}

// Served returns the time the board finishes a request. The bus stays held until then, so each
// request starts at the later of its arrival and the previous request's finish.
TEST(ReportPacer, AnswersWaitForTheBusAndTheTransfersBeforeThem) {
    ReportPacer pacer(BoardTiming::Real());
    const auto select = ReportBytes({0x02, 0xC2, 0xA8, 0x00});  // 200 us
    const auto read = ReportBytes({0x03, 0x02, 0xA9});          // 290 us
    EXPECT_EQ(pacer.Served(select, kStart), kStart + 200us);
    // The read arrives at 0 us while the select runs until 200 us, so it ends at 200 + 290 = 490
    // us.
    EXPECT_EQ(pacer.Served(read, kStart), kStart + 490us) << "taken while the bus was busy";
    EXPECT_EQ(pacer.Served(ReportBytes({0xFF}), kStart + 100us), kStart + 490us)
        << "the board works through its host's reports in order";
    EXPECT_EQ(pacer.Served(read, kStart + 5ms), kStart + 5ms + 290us) << "bus idle again";

    // A pushed report becomes due no earlier than its ready time, which here is the end of the
    // select.
    pacer.Push(ReportArray({0x02, 2}), kStart + 200us);
    EXPECT_EQ(pacer.TakeDue(kStart + 199us), std::nullopt) << "not before the transfer ends";
    EXPECT_EQ(pacer.TakeDue(kStart + 200us), ReportArray({0x02, 2}));
}

// Clear forgets both the waiting reports and the bus's busy time, so a request at kStart finishes
// at once, although the 650 us read had held the bus until kStart + 650 us.
TEST(ReportPacer, PowerLossDropsWhatWaitsAndFreesTheBus) {
    ReportPacer pacer(BoardTiming::Real());
    pacer.Served(ReportBytes({0x03, 0x06, 0xA1}), kStart);
    pacer.Push(ReportArray({0x03}), kStart + 650us);
    pacer.Clear();
    EXPECT_EQ(pacer.NextDeparture(), std::nullopt);
    EXPECT_EQ(pacer.Served(ReportBytes({0xFF}), kStart), kStart);
    pacer.Push(ReportArray({0xFF}), kStart);
    EXPECT_EQ(pacer.TakeDue(kStart), ReportArray({0xFF})) << "no interval left over from before";
}

// The queue holds at most kMaxWaiting reports, so pushing ten more drops the ten oldest. The first
// report out therefore carries index 10, split into its low and high bytes.
TEST(ReportPacer, KeepsTheNewestReportsForAHostThatDoesNotKeepUp) {
    ReportPacer pacer(BoardTiming::Real());
    const int pushed = static_cast<int>(ReportPacer::kMaxWaiting) + 10;
    for (int i = 0; i < pushed; ++i) {
        pacer.Push(ReportArray({0xFF, i & 0xFF, i >> 8}), kStart);
    }
    EXPECT_EQ(pacer.TakeDue(kStart), ReportArray({0xFF, 10, 0}));
}

// Fast timing also skips the interval, so the three reports leave in push order at one instant.
TEST(ReportPacer, FastTimingLetsEverythingOutAtOnce) {
    ReportPacer pacer(BoardTiming::Fast());
    const Time ready = pacer.Served(ReportBytes({0x03, 0x06, 0xA1}), kStart);
    EXPECT_EQ(ready, kStart);
    for (int id : {0x1A, 0x19, 0x03}) {
        pacer.Push(ReportArray({id}), ready);
    }
    for (int id : {0x1A, 0x19, 0x03}) {
        EXPECT_EQ(pacer.TakeDue(kStart), ReportArray({id}));
    }
}

}  // namespace
}  // namespace velt::vboard
