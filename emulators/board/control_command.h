#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velt::vboard {

// One control line, checked for form (not for whether its board exists).
struct ControlCommand {
    enum class Verb {
        kInvalid,  // `error` says why
        kPress,
        kRelease,
        kBrightness,
        kEeprom,
        kUnplug,
        kPlug,
        kState,
        kHelp,
        kQuit,
    };

    Verb verb = Verb::kInvalid;
    std::string serial;          // normalised, for the board commands
    uint32_t value = 0;          // switch number, raw brightness or EEPROM address
    bool plain = false;          // press/release "Np": the plain line N
    std::vector<uint8_t> bytes;  // eeprom
    std::string error;
};

// Words separated by blanks; trailing blanks and carriage returns are dropped.
ControlCommand ParseControlLine(std::string_view line);

// The answer to `help`, one line.
std::string HelpText();

}  // namespace velt::vboard
