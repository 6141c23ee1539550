// Control lines: what a test or a demo tells the simulator to do.
#include <cstdio>
#include <cstdlib>

#include "simulator.h"

namespace velt::simulator {

namespace {

// Ends with "ok" like every other successful answer.
constexpr const char* kHelp =
    "aircraft PATH            the loaded aircraft (the \"AircraftLoaded\" state)\n"
    "data NAME OFFSET HEX     writes bytes into a client data area and sets it\n"
    "start | stop             the \"SimStart\" / \"SimStop\" event; \"Sim\" follows\n"
    "drop                     breaks every client connection\n"
    "events [FROM]            transmitted events from number FROM on, one JSON line each\n"
    "mapped                   mapped client events, one JSON line each\n"
    "clients                  open clients, one JSON line each\n"
    "quit                     says quit to every client and ends\n"
    "ok";

std::string Json(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Only spaces separate words; a tab stays part of a word. The returned word is left out of rest,
// which then starts at the following space. An all-space rest gives an empty word.
std::string_view NextWord(std::string_view& rest) {
    const auto start = rest.find_first_not_of(' ');
    if (start == rest.npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end == rest.npos ? rest.size() : end);
    return word;
}

// Base 0 accepts a 0x prefix for hex and a leading 0 for octal. The whole text must be used, and a
// leading '-' is refused because strtoull would wrap it. The 12-character cap keeps values far
// below 2^64.
bool ParseNumber(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtoull(copy.c_str(), &end, 0);
    return end != nullptr && *end == 0 && copy[0] != '-';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// On a bad digit, the bytes already converted stay appended. For example, "0aFF" gives 0x0A and
// 0xFF.
bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

ControlAnswer Error(const std::string& why) {
    return {"error: " + why};
}

}  // namespace

ControlAnswer Simulator::Control(std::string_view line) {
    // Trailing carriage returns and spaces are cut, so CRLF lines and padded lines match.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.remove_suffix(1);
    }
    std::string_view rest = line;
    const std::string_view command = NextWord(rest);
    const auto first = rest.find_first_not_of(' ');
    // Leading spaces go but inner ones stay, so an aircraft path may contain spaces.
    const std::string_view arguments = first == rest.npos ? std::string_view() : rest.substr(first);
    if (command == "aircraft") {
        aircraft_ = std::string(arguments);
        return {"ok"};
    }
    if (command == "data") {
        return SetData(arguments);
    }
    if (command == "start" || command == "stop") {
        // running_ is what the "Sim" state reports; the event then goes to every opened session
        // subscribed to it.
        running_ = command == "start";
        SendSystemEvent(running_ ? "SimStart" : "SimStop");
        return {"ok"};
    }
    if (command == "drop") {
        // Drop and quit only name an action; the server carries it out.
        return {"ok", ControlAction::kDropAll};
    }
    if (command == "events") {
        return ListEvents(arguments);
    }
    if (command == "mapped") {
        return ListMapped();
    }
    if (command == "clients") {
        return ListClients();
    }
    if (command == "quit") {
        return {"ok", ControlAction::kQuit};
    }
    if (command == "help") {
        return {kHelp};
    }
    return Error("unknown command '" + std::string(command) + "'; type help");
}

ControlAnswer Simulator::SetData(std::string_view arguments) {
    const std::string name(NextWord(arguments));
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    // Exactly three words are allowed; a fourth one is refused.
    if (name.empty() || !ParseNumber(NextWord(arguments), offset) ||
        !ParseHex(NextWord(arguments), bytes) || !NextWord(arguments).empty()) {
        return Error("usage: data NAME OFFSET HEXBYTES (an even number of hex digits)");
    }
    // With offset 65534, four bytes would end at 65538 and are refused before the area grows.
    if (offset + bytes.size() > kMaxAreaSize) {
        return Error("an area holds at most " + std::to_string(kMaxAreaSize) + " bytes");
    }
    auto& area = Area(name, offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<std::ptrdiff_t>(offset));
    // Writes apply before delivery, so due requests in every session that maps this name see the
    // new bytes.
    SetArea(name);
    return {"ok"};
}

ControlAnswer Simulator::ListEvents(std::string_view arguments) const {
    uint64_t from = 0;
    // FROM is an index into the recorded events. Passing the count already seen returns only newer
    // ones, and FROM past the end gives just "ok".
    if (!arguments.empty() && !ParseNumber(arguments, from)) {
        return Error("usage: events [FROM]");
    }
    std::string text;
    for (std::size_t i = from; i < events_.size(); ++i) {
        const auto& event = events_[i];
        text += "{\"client\":" + Json(event.client) +
                ",\"event\":" + std::to_string(event.event_id) + ",\"name\":" + Json(event.name) +
                ",\"data\":" + std::to_string(event.data) + "}\n";
    }
    return {text + "ok"};
}

ControlAnswer Simulator::ListMapped() const {
    std::string text;
    for (const auto& [id, session] : sessions_) {
        for (const auto& [event_id, name] : session.mapped_events) {
            text += "{\"client\":" + Json(session.name) + ",\"event\":" + std::to_string(event_id) +
                    ",\"name\":" + Json(name) + "}\n";
        }
    }
    return {text + "ok"};
}

ControlAnswer Simulator::ListClients() const {
    std::string text;
    for (const auto& [id, session] : sessions_) {
        // Unopened sessions are left out; ListMapped, by contrast, walks every session.
        if (!session.opened) {
            continue;
        }
        text += "{\"client\":" + Json(session.name) +
                ",\"mapped\":" + std::to_string(session.mapped_events.size()) +
                ",\"subscriptions\":" + std::to_string(session.subscriptions.size()) +
                ",\"requests\":" + std::to_string(session.requests.size()) + "}\n";
    }
    return {text + "ok"};
}

}  // namespace velt::simulator
