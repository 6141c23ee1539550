/*
 * Keeps two bitsets of held keys and derives the eight row words from them on demand. SetKey
 * compares the report group before and after a change, so only changes the current mode shows
 * yield reports. On a "3302" board the encoder keys fold into codes on row 7, and plain_down_
 * holds the plain lines that share their numbers.
 */
#include "key_matrix.h"

namespace velt::vboard {

namespace {

constexpr int kEncoderAFirst = 57;
constexpr int kEncoderALast = 63;
constexpr int kEncoderBFirst = 64;
constexpr int kEncoderBLast = 70;
constexpr int kEncodedRow = 7;
// Row 7 bits 0..5 carry the codes; the plain lines from 63 on are free.
constexpr int kFirstFreeLine = 63;

InputReport RowBytes(uint8_t id, const std::array<uint16_t, KeyMatrix::kRows>& rows, int first_row,
                     bool high) {
    InputReport report{};
    report[0] = id;
    for (int i = 0; i < 4; ++i) {
        const uint16_t row = rows[first_row + i];
        // Both halves come from the same rows, the high or the low byte of each.
        report[1 + i] = static_cast<uint8_t>(high ? row >> 8 : row & 0xFF);
    }
    return report;
}

bool IsEncoded(BoardType type, int number) {
    return type == BoardType::k3302 && number >= kEncoderAFirst && number <= kEncoderBLast;
}

void SetPlainLine(std::array<uint16_t, KeyMatrix::kRows>& rows, int n) {
    const int line = n <= 64 ? n - 1 : n - 65;
    const int bit = line % 8 + (n <= 64 ? 0 : 8);
    rows[line / 8] = static_cast<uint16_t>(rows[line / 8] | (1u << bit));
}

}  // namespace

bool KeyMatrix::HasKey(BoardType type, int number, bool plain) {
    // On a "3302" board, plain keys 57..62 are refused; plain keys 63..70 are accepted.
    return IsSwitch(number) && !(plain && IsEncoded(type, number) && number < kFirstFreeLine);
}

bool KeyMatrix::SetMode(int mode) {
    if (mode < 0 || mode > 2) {
        return false;
    }
    mode_ = mode;
    return true;
}

std::vector<InputReport> KeyMatrix::Group() const {
    std::vector<InputReport> group;
    if (mode_ == 0) {
        return group;
    }
    const auto rows = Rows();
    // Order: the low bytes of rows 4..7 first, the high bytes only in mode 2, and the low bytes of
    // rows 0..3 last.
    group.push_back(RowBytes(report_id::kKeyLowRows4To7, rows, 4, false));
    if (mode_ == 2) {
        group.push_back(RowBytes(report_id::kKeyHighRows0To3, rows, 0, true));
        group.push_back(RowBytes(report_id::kKeyHighRows4To7, rows, 4, true));
    }
    group.push_back(RowBytes(report_id::kKeyLowRows0To3, rows, 0, false));
    return group;
}

std::array<uint16_t, KeyMatrix::kRows> KeyMatrix::Rows() const {
    std::array<uint16_t, kRows> rows{};
    for (int n = kFirstSwitch; n <= kLastSwitch; ++n) {
        // Encoder keys held in down_ set no plain line; the same number pressed as plain does.
        if ((down_[n] && !IsEncoded(type_, n)) || plain_down_[n]) {
            SetPlainLine(rows, n);
        }
    }
    if (type_ == BoardType::k3302) {
        const int code_a = EncoderCode(kEncoderAFirst, kEncoderALast);
        const int code_b = EncoderCode(kEncoderBFirst, kEncoderBLast);
        // Example: keys 60 and 66 held give code_a 4 and code_b 3, so bits 0x04 | 0x18 = 0x1C.
        rows[kEncodedRow] = static_cast<uint16_t>(rows[kEncodedRow] | code_a | (code_b << 3));
    }
    return rows;
}

std::vector<int> KeyMatrix::KeysDown() const {
    std::vector<int> keys;
    for (int n = kFirstSwitch; n <= kLastSwitch; ++n) {
        // A number held both as an encoder key and as a plain line is listed twice.
        for (const bool down : {down_[n], plain_down_[n]}) {
            if (down) {
                keys.push_back(n);
            }
        }
    }
    return keys;
}

std::vector<InputReport> KeyMatrix::SetKey(int number, bool plain, bool down) {
    if (!HasKey(type_, number, plain)) {
        return {};
    }
    // Elsewhere a plain key is the key of its number.
    auto& keys = plain && IsEncoded(type_, number) ? plain_down_ : down_;
    // An unchanged key returns early without building any group.
    if (keys[number] == down) {
        return {};
    }
    const auto before = Group();
    keys[number] = down;
    auto after = Group();
    // Empty in mode 0, and also for a lower encoder key while a higher one of its group is held.
    if (after == before) {
        return {};
    }
    return after;
}

int KeyMatrix::EncoderCode(int first, int last) const {
    for (int n = last; n >= first; --n) {
        // Scanning down from the last key makes the highest held key win.
        if (down_[n]) {
            return n - first + 1;
        }
    }
    return 0;
}

}  // namespace velt::vboard
