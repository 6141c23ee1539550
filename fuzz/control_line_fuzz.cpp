// velt-vboard's control lines, as any local client may send them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "control_command.h"
#include "fuzz_check.h"

using velt::vboard::ControlCommand;
using velt::vboard::ParseControlLine;
using Verb = ControlCommand::Verb;

namespace {

// Accepts exactly eight characters, each a digit or an uppercase A to F, with one fixed value
// refused. Lowercase hex digits fail, so the parser must have already uppercased the serial.
bool IsBoardSerial(const std::string& serial) {
    return serial.size() == 8 && serial != "00000000" &&
           serial.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Checks only the verbs that carry a number. For an EEPROM write, value is the start offset: start
// 250 with 6 bytes reaches 256 and passes, while 7 bytes reaches 257 and aborts.
void CheckValues(const ControlCommand& command) {
    switch (command.verb) {
        case Verb::kPress:
        case Verb::kRelease:
            Require(command.value >= 1 && command.value <= 128, "a switch is 1 to 128");
            break;
        case Verb::kBrightness:
            Require(command.value <= 4095, "brightness is 0 to 4095");
            break;
        case Verb::kEeprom:
            Require(!command.bytes.empty() && command.value + command.bytes.size() <= 256,
                    "EEPROM bytes lie inside its 256 bytes");
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The whole input becomes the line, embedded NULs and CRs included.
    const std::string line(reinterpret_cast<const char*>(data), size);
    const ControlCommand command = ParseControlLine(line);
    // An invalid command and a non-empty error must always go together, in both directions.
    Require((command.verb == Verb::kInvalid) == !command.error.empty(),
            "a command is refused exactly when it says why");
    if (command.verb == Verb::kInvalid) {
        return 0;
    }
    // Help and quit name no board, so their serial must stay empty.
    const bool has_board = command.verb != Verb::kHelp && command.verb != Verb::kQuit;
    Require(has_board ? IsBoardSerial(command.serial) : command.serial.empty(),
            "board commands carry a normalised serial number");
    CheckValues(command);
    // The error field is left out of the comparison because both commands are already known to be
    // valid.
    const ControlCommand padded = ParseControlLine(line + " \r\t\r");
    Require(padded.verb == command.verb && padded.serial == command.serial &&
                padded.value == command.value && padded.bytes == command.bytes &&
                padded.plain == command.plain,
            "trailing blanks and CRs do not change a line");
    return 0;
}
