#pragma once

// The 12-bit brightness converter on the I2C bus of "331A" boards.

namespace velt::boardio {

class CpinFUSIONController;

class BrightnessSensor {
public:
    // `board` may be null; it must outlive the sensor.
    explicit BrightnessSensor(CpinFUSIONController* board) : board_(board) {}

    // The reading 0..4095; -1 when there is no board, its I2C function is
    // off or a transfer failed.
    int ReadLevel();

private:
    CpinFUSIONController* board_;
};

}  // namespace velt::boardio
