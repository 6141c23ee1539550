// The LED matrix of "331A" boards: 8 rows of 32 LEDs, written a row at a
// time. The rows last written are remembered so that an LED change sends
// only its row, and nothing when the row would not change.

#include <mutex>

#include "boardio/cpinfusion_controller.h"

namespace velt::boardio {
namespace {

// Rows of the matrix. SetMatrixLED spreads the 256 LEDs over them, so each row holds 32 LEDs in
// four bytes.
constexpr int kRows = 8;
constexpr int kLeds = 256;
// A column value that keeps the remembered byte of that column instead of setting a new one.
constexpr int kUnchanged = -1;

}  // namespace

// Returns true without sending anything when the matrix is already in the requested state. On a
// failed write the flag and the remembered rows stay as they were, and false is returned.
bool CpinFUSIONController::EnableLEDMatrix(bool on) {
    std::lock_guard<std::mutex> led_matrix_guard(led_matrix_lock_);
    if (led_matrix_enabled_ == on) {
        return true;
    }
    const FunctionReport request{kLedMatrixEnableId, static_cast<std::uint8_t>(on ? 1 : 0)};
    if (Write(kFunctionPipe, request.data(), kFunctionReportLength) !=
        static_cast<int>(kFunctionReportLength)) {
        MappedError();
        return false;
    }
    // After a successful switch the remembered rows start again from zero, so the next write of
    // any nonzero byte to a row is sent.
    for (auto& row : led_matrix_rows_) {
        row.fill(0);
    }
    led_matrix_enabled_ = on;
    return true;
}

bool CpinFUSIONController::IsLEDMatrixEnabled() {
    std::lock_guard<std::mutex> led_matrix_guard(led_matrix_lock_);
    return led_matrix_enabled_;
}

int CpinFUSIONController::WriteLEDMatrixRow(int row, int c0, int c1, int c2, int c3) {
    std::lock_guard<std::mutex> led_matrix_guard(led_matrix_lock_);
    return WriteLEDMatrixRowLocked(row, {c0, c1, c2, c3});
}

// The caller must hold led_matrix_lock_. Returns -3 when the matrix is off, -1 for a row outside
// 0..7 or a failed write, and 0 when the row was sent or already held the wanted bytes.
int CpinFUSIONController::WriteLEDMatrixRowLocked(int row, const int (&columns)[4]) {
    if (!led_matrix_enabled_) {
        return -3;
    }
    if (row < 0 || row >= kRows) {
        return -1;
    }
    auto& remembered = led_matrix_rows_[static_cast<std::size_t>(row)];
    std::array<int, 4> wanted{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Other values keep only their low byte: 0x1FF is sent as 0xFF, and -2 as 0xFE.
        wanted[i] = columns[i] == kUnchanged ? remembered[i] : (columns[i] & 0xFF);
    }
    if (wanted == remembered) {
        return 0;
    }
    FunctionReport request{kLedMatrixRowId, static_cast<std::uint8_t>(row)};
    for (std::size_t i = 0; i < 4; ++i) {
        request[kLedColumnsOffset + i] = static_cast<std::uint8_t>(wanted[i]);
    }
    if (Write(kFunctionPipe, request.data(), kFunctionReportLength) !=
        static_cast<int>(kFunctionReportLength)) {
        MappedError();
        return -1;
    }
    // The row is remembered only after the device took the whole report, so the next call retries
    // a row whose write failed.
    remembered = wanted;
    return 0;
}

int CpinFUSIONController::SetMatrixLED(int number, bool on) {
    if (number < 1 || number > kLeds) {
        return -1;
    }
    std::lock_guard<std::mutex> led_matrix_guard(led_matrix_lock_);
    if (!led_matrix_enabled_) {
        return -3;
    }
    // LED numbers run down a column first. LED 10 is row 1, column 1, which is byte 0, bit 1
    // (value 2). LED 256 is row 7, column 31, which is byte 3, bit 7 (value 128).
    const int row = (number - 1) % kRows;
    const int column = (number - 1) / kRows;
    const auto& remembered = led_matrix_rows_[static_cast<std::size_t>(row)];
    int columns[4] = {remembered[0], remembered[1], remembered[2], remembered[3]};
    const int bit = 1 << (column % 8);
    int& byte = columns[column / 8];
    byte = on ? (byte | bit) : (byte & ~bit);
    // The whole row is written back with one bit changed, and any failure of the row write comes
    // back as -1.
    return WriteLEDMatrixRowLocked(row, columns) == 0 ? 0 : -1;
}

}  // namespace velt::boardio
