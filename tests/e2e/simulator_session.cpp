/*
 * Drives the velt-simulator child over its standard input and reads the answers back. Ask writes
 * one control line, then collects answer lines until an "ok" or "error..." line ends it, leaving
 * out the simulator's own "velt-simulator:" notices. Events and Mapped send "events" and "mapped"
 * and pull fields out of each collected line with regular expressions instead of a JSON parser. A
 * field that is missing yields empty text or -1.
 */
#include "simulator_session.h"

namespace velt::test {
namespace {

// The value of "key":"..." up to the next quote; empty when the key does not appear in the line.
std::string JsonText(const std::string& line, const std::string& key) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + key + "\":\"([^\"]*)\""))) return match[1];
    return "";
}

// The first integer after "key":, minus sign allowed; -1 when the key does not appear.
int64_t JsonNumber(const std::string& line, const std::string& key) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + key + "\":(-?[0-9]+)"))) {
        return std::stoll(match[1]);
    }
    return -1;
}

}  // namespace

std::string SimulatorSession::Ask(const std::string& line, std::vector<std::string>& lines) {
    process_->WriteLine(line);
    for (;;) {
        const auto answer = process_->WaitForLine("");
        // With no line coming there is no closing "ok" or "error", so the lines gathered so far
        // stay in `lines` and a marker string is returned in place of the answer.
        if (!answer) return "(no answer)";
        // rfind(..., 0) == 0 is a prefix test, so "error: ..." of any wording ends the answer.
        if (*answer == "ok" || answer->rfind("error", 0) == 0) return *answer;
        // Its own notices ("velt-simulator: ...") are no part of an answer.
        if (answer->rfind("velt-simulator:", 0) != 0) lines.push_back(*answer);
    }
}

std::vector<SimEvent> SimulatorSession::Events() {
    std::vector<std::string> lines;
    Ask("events", lines);
    std::vector<SimEvent> events;
    for (const auto& line : lines) {
        events.push_back({JsonText(line, "client"), JsonNumber(line, "event"),
                          JsonText(line, "name"), JsonNumber(line, "data")});
    }
    return events;
}

std::vector<SimEvent> SimulatorSession::Mapped() {
    std::vector<std::string> lines;
    Ask("mapped", lines);
    std::vector<SimEvent> mapped;
    for (const auto& line : lines) {
        // Mapped lines carry no data field, so data keeps the SimEvent default of -1.
        mapped.push_back({JsonText(line, "client"), JsonNumber(line, "event"), JsonText(line, "name")});
    }
    return mapped;
}

}  // namespace velt::test
