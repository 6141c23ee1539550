/*
 * Turns the difference between two key-matrix snapshots into switch numbers. Each bit maps to its
 * own number, except in the low six bits of word 7, where each 3-bit group holds a code that names
 * one of seven switches. Once a coded change is reported, the function updates its local copy of
 * old_words so the rest of that group counts as settled.
 */
#include "core/snapshot_decoder.h"

namespace {

constexpr int kCodedWord = 7;
constexpr uint16_t kFirstGroupMask = 0x0007;   // bits 0 to 2: switches 57 to 63
constexpr uint16_t kSecondGroupMask = 0x0038;  // bits 3 to 5: switches 64 to 70

// Low bytes give 1 to 64 and high bytes give 65 to 128. For example, word 0 bit 0 is 1, word 7 bit
// 7 is 64, and word 0 bit 8 is 65.
int32_t PlainSwitchNumber(int word, int bit) {
    return bit < 8 ? 8 * word + bit + 1 : 8 * word + bit + 57;
}

}  // namespace

SnapshotWords DecodeSnapshotChanges(SnapshotWords old_words, const SnapshotWords& new_words,
                                    const std::function<void(int32_t, int32_t)>& report) {
    for (int i = 0; i < 8; ++i) {
        if (old_words[i] == new_words[i]) {
            continue;
        }
        for (int j = 0; j < 16; ++j) {
            const uint16_t mask = static_cast<uint16_t>(1u << j);
            if ((old_words[i] & mask) == (new_words[i] & mask)) {
                continue;
            }
            int32_t number = PlainSwitchNumber(i, j);
            const int32_t direction = (new_words[i] & mask) != 0 ? 1 : 0;
            // Example: word 7 goes from 0x0000 to 0x0003. Bit 0 reports 56 + 3 = 59 pressed, and
            // the group is copied into old_words, so bit 1 then compares equal and is skipped.
            if (i == kCodedWord && j < 6) {
                const uint16_t group = j < 3 ? kFirstGroupMask : kSecondGroupMask;
                const int shift = j < 3 ? 0 : 3;
                const int32_t code = (new_words[i] & group) >> shift;
                if (code != 0) {
                    // Code 0 means every line of the group went open, so the plain number of the
                    // changed bit stands and direction is 0.
                    number = (j < 3 ? 56 : 63) + code;
                }
                // The group's other lines must not count as changed again.
                old_words[i] =
                    static_cast<uint16_t>((old_words[i] & ~group) | (new_words[i] & group));
            }
            if (direction == 1) {
                report(number, 1);
            } else if (i != kCodedWord) {
                report(number, 0);
            }
        }
    }
    return new_words;
}
