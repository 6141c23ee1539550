#pragma once

#include <array>
#include <cstdint>
#include <functional>

// The eight 16-bit row words of a key-matrix snapshot; bit j of word i set
// means that switch line is closed.
using SnapshotWords = std::array<uint16_t, 8>;

// Reports every change from `old_words` to `new_words` as (switch number,
// direction), word by word and bit by bit, decoding the two coded groups of
// word 7 and leaving out releases in word 7. Returns the words to store.
SnapshotWords DecodeSnapshotChanges(SnapshotWords old_words, const SnapshotWords& new_words,
                                    const std::function<void(int32_t, int32_t)>& report);
