/*
 * Checks DecodeSnapshotChanges, which compares a board's stored input words with a new snapshot,
 * reports each change as a number and a pressed flag through the callback, and returns the
 * snapshot to store for the next call. Each sequence starts from all-zero words, so the first
 * snapshot's set bits arrive as presses.
 */
#include "core/snapshot_decoder.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Reports = std::vector<std::pair<int32_t, int32_t>>;

struct Step {
    SnapshotWords words;
    Reports expected;
};

// Feeds the snapshots in order, as one board's reader would.
void ExpectSequence(const std::vector<Step>& steps) {
    SnapshotWords stored{};
    for (std::size_t s = 0; s < steps.size(); ++s) {
        Reports seen;
        stored = DecodeSnapshotChanges(stored, steps[s].words,
                                       [&](int32_t n, int32_t d) { seen.emplace_back(n, d); });
        EXPECT_EQ(seen, steps[s].expected) << "step " << s;
        EXPECT_EQ(stored, steps[s].words);
    }
}

SnapshotWords Word(int index, uint16_t value) {
    SnapshotWords words{};
    words[static_cast<std::size_t>(index)] = value;
    return words;
}

TEST(SnapshotDecoder, PlainSwitchesPressAndRelease) {
    ExpectSequence({{Word(0, 0x0001), {{1, 1}}}, {Word(0, 0x0000), {{1, 0}}}});
    ExpectSequence({{Word(2, 0x0200), {{82, 1}}}, {Word(2, 0), {{82, 0}}}});
    ExpectSequence({{Word(6, 0x8080), {{56, 1}, {120, 1}}}});
}

TEST(SnapshotDecoder, CodedGroupsOfWordSeven) {
    // 000 -> 011: one press of code 3; back to 000: nothing.
    ExpectSequence({{Word(7, 0x0003), {{59, 1}}}, {Word(7, 0x0000), {}}});
    // Bit 4 alone: code 2 of the second group.
    ExpectSequence({{Word(7, 0x0010), {{65, 1}}}});
    // Every code of both groups.
    for (uint16_t code = 1; code <= 7; ++code) {
        // A code c in bits 0 to 2 reports 56 + c, and in bits 3 to 5 it reports 63 + c, so code 7
        // gives 63 and 70.
        ExpectSequence({{Word(7, code), {{56 + code, 1}}}});
        ExpectSequence({{Word(7, static_cast<uint16_t>(code << 3)), {{63 + code, 1}}}});
    }
}

TEST(SnapshotDecoder, WordSevenPlainLinesReportOnlyPresses) {
    ExpectSequence({{Word(7, 0x0100), {{121, 1}}}, {Word(7, 0x0000), {}}});
    ExpectSequence({{Word(7, 0x0040), {{63, 1}}}, {Word(7, 0x00C0), {{64, 1}}}, {Word(7, 0), {}}});
}

TEST(SnapshotDecoder, UnchangedSnapshotReportsNothingAndOrderIsWordThenBit) {
    SnapshotWords many{};
    many[0] = 0x8001;
    many[3] = 0x0002;
    // Reports come word by word and, within a word, from the low bit up: word 0 bit 0 gives 1,
    // word 0 bit 15 gives 72, then word 3 bit 1 gives 26.
    ExpectSequence({{many, {{1, 1}, {72, 1}, {26, 1}}}, {many, {}}});
}

}  // namespace
