/*
 * Checks the form of one control line and fills a ControlCommand. The line is split into words on
 * blanks and tabs, the verb is looked up in a table, the word count and serial are checked, and
 * then the verb's own values are parsed. Any failure gives verb kInvalid with the reason in
 * `error`; whether the board exists is left to the caller.
 */
#include "control_command.h"

#include "board_setup.h"
#include "i2c_devices.h"
#include "key_matrix.h"

namespace velt::vboard {

namespace {

using Verb = ControlCommand::Verb;

struct Syntax {
    std::string_view name;
    Verb verb;
    // The number of words after the verb; when it is nonzero, the first of those words is always
    // the serial number.
    std::size_t arguments;
    std::string_view usage;
};

// The order of this table is the order in which `help` lists the commands.
constexpr Syntax kSyntax[] = {
    {"press", Verb::kPress, 2, "press SERIAL N[p]"},
    {"release", Verb::kRelease, 2, "release SERIAL N[p]"},
    {"brightness", Verb::kBrightness, 2, "brightness SERIAL RAW"},
    {"eeprom", Verb::kEeprom, 3, "eeprom SERIAL ADDR HEXBYTES"},
    {"unplug", Verb::kUnplug, 1, "unplug SERIAL"},
    {"plug", Verb::kPlug, 1, "plug SERIAL"},
    {"state", Verb::kState, 1, "state SERIAL"},
    {"help", Verb::kHelp, 0, "help"},
    {"quit", Verb::kQuit, 0, "quit"},
};

std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // Runs of blanks and tabs count as one separator and leading ones are skipped, so "  state
        // ab01" gives two words.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            ++i;
        }
        if (i > start) {
            words.push_back(line.substr(start, i - start));
        }
    }
    return words;
}

ControlCommand Invalid(std::string error) {
    ControlCommand command;
    command.error = std::move(error);
    return command;
}

// Checks the words after the serial number; `command.error` set on failure.
void ParseValues(const std::vector<std::string_view>& words, ControlCommand& command) {
    switch (command.verb) {
        case Verb::kPress:
        case Verb::kRelease: {
            std::string_view key = words[2];
            // A lone "p" is too short to count as plain and then fails as a number; "70p" gives
            // plain true and value 70.
            command.plain = key.size() > 1 && key.back() == 'p';
            if (command.plain) {
                key.remove_suffix(1);
            }
            // Zero passes ParseNumber but is refused here, because keys start at 1.
            if (auto n = ParseNumber(key, KeyMatrix::kLastSwitch); n && *n >= 1) {
                command.value = *n;
            } else {
                command.error = "switch '" + std::string(words[2]) + "' is not 1 to 128";
            }
            return;
        }
        case Verb::kBrightness:
            if (auto raw = ParseNumber(words[2], BrightnessConverter::kMaxValue)) {
                command.value = *raw;
            } else {
                command.error = "brightness '" + std::string(words[2]) + "' is not 0 to 4095";
            }
            return;
        case Verb::kEeprom: {
            const auto address = ParseNumber(words[2], 0xFF);
            const auto bytes = ParseHexBytes(words[3]);
            if (!address) {
                command.error = "address '" + std::string(words[2]) + "' is not 0 to 255";
            } else if (!bytes) {
                command.error = "'" + std::string(words[3]) + "' is not pairs of hex digits";
            } else if (*address + bytes->size() > 256) {
                command.error = "the bytes run past the end of the EEPROM (256 bytes)";
            } else {
                command.value = *address;
                command.bytes = *bytes;
            }
            return;
        }
        default:
            return;
    }
}

}  // namespace

ControlCommand ParseControlLine(std::string_view line) {
    // Clients that end lines in CR LF, or send CRs twice, still mean the line.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    const auto words = SplitWords(line);
    if (words.empty()) {
        return Invalid("empty line (type 'help')");
    }
    for (const auto& syntax : kSyntax) {
        // Verbs must match exactly, so "Press" is an unknown command.
        if (words[0] != syntax.name) {
            continue;
        }
        if (words.size() != syntax.arguments + 1) {
            return Invalid("usage: " + std::string(syntax.usage));
        }
        ControlCommand command;
        command.verb = syntax.verb;
        if (syntax.arguments > 0) {
            // The serial is normalised here, so a command may name the board as "ab01" or as
            // "0000AB01".
            const auto serial = NormalizeSerial(words[1]);
            if (!serial) {
                return Invalid("'" + std::string(words[1]) + "' is not a serial number");
            }
            command.serial = *serial;
        }
        ParseValues(words, command);
        if (!command.error.empty()) {
            // The serial stays filled in even when the values fail.
            command.verb = Verb::kInvalid;
        }
        return command;
    }
    return Invalid("unknown command '" + std::string(words[0]) + "' (type 'help')");
}

std::string HelpText() {
    std::string text = "commands:";
    for (const auto& syntax : kSyntax) {
        // The first usage follows "commands:" after a blank, and each later one follows " | ".
        text += (text.back() == ':' ? " " : " | ");
        text += syntax.usage;
    }
    return text;
}

}  // namespace velt::vboard
