/*
 * Simulates a board and answers the reports a host writes. Pipe 0 sets the port bytes. Pipe 1
 * carries function reports for the I2C bus, the LED matrix, the key scanner and the port state.
 * The EEPROM, the chip, its reset line and the converter hang on the bus at their addresses, so
 * I2C writes and reads reach them through bus_. Receive returns the input reports to send back,
 * possibly none, and State gives a snapshot of the board.
 */
#include "board_model.h"

namespace velt::vboard {

BoardModel::BoardModel(BoardType type) : type_(type), keys_(type), eeprom_(DefaultEeprom(type)) {
    bus_.Attach(kEepromAddress, eeprom_);
    bus_.Attach(kChipAddress, chip_);
    bus_.Attach(kChipResetAddress, chip_reset_);
    bus_.Attach(kConverterAddress, converter_);
    // Runs after every device is attached, so all parts start from their power-on state.
    PowerUp();
}

std::vector<InputReport> BoardModel::Receive(int pipe, std::span<const uint8_t> report) {
    if (pipe == 0) {
        // A pipe-0 report of the wrong size or id is ignored. Byte i+1 goes to port i, and pipe 0
        // never answers.
        if (report.size() == kPortReportSize && report[0] == report_id::kPortWrite) {
            for (std::size_t i = 0; i < ports_.size(); ++i) {
                ports_[i] = report[1 + i];
            }
        }
        return {};
    }
    // Any other pipe, or a pipe-1 report not exactly kFunctionReportSize long, gets no answer.
    if (pipe == 1 && report.size() == kFunctionReportSize) {
        return ReceiveFunction(report);
    }
    return {};
}

std::vector<InputReport> BoardModel::ReceiveFunction(std::span<const uint8_t> report) {
    switch (report[0]) {
        case report_id::kI2cEnable:
            bus_.SetEnabled(report[1] != 0);
            return {};
        case report_id::kI2cWrite:
            return {bus_.Write(report)};
        case report_id::kI2cRead:
            return {bus_.Read(report)};
        case report_id::kLedMatrixEnable:
            // The row latches keep their content; off only blanks the LEDs.
            matrix_on_ = report[1] != 0;
            return {};
        case report_id::kLedMatrixRow:
            // Rows are latched whether or not the matrix is lit.
            if (report[1] < matrix_rows_.size()) {
                for (std::size_t i = 0; i < 4; ++i) {
                    matrix_rows_[report[1]][i] = report[2 + i];
                }
            }
            return {};
        case report_id::kKeyMode:
            keys_.SetMode(report[1]);
            return {};
        case report_id::kKeyLowRows0To3:
            // A request while reporting is off goes unanswered.
            return keys_.Group();
        case report_id::kPortState:
            return {PortState()};
        default:
            return {};
    }
}

InputReport BoardModel::PortState() const {
    // Zero-initialized, so every byte after the ports stays 0.
    InputReport answer{};
    answer[0] = report_id::kPortState;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        answer[1 + i] = ports_[i];
    }
    return answer;
}

BoardState BoardModel::State() const {
    BoardState state;
    state.ports = ports_;
    state.matrix_on = matrix_on_;
    state.matrix_rows = matrix_rows_;
    state.i2c_on = bus_.Enabled();
    state.chip_channels = chip_.ChannelLevels();
    state.key_mode = keys_.Mode();
    state.keys_down = keys_.KeysDown();
    return state;
}

void BoardModel::PowerUp() {
    // The ports start with every bit set to 1.
    ports_.fill(0xFF);
    matrix_on_ = false;
    for (auto& row : matrix_rows_) {
        row.fill(0);
    }
    keys_.PowerUp();
    eeprom_.PowerUp();
    chip_.PowerUp();
    converter_.PowerUp();
    bus_.PowerUp();
}

}  // namespace velt::vboard
