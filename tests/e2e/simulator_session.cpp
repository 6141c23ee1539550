#include "simulator_session.h"

namespace velt::test {
namespace {

std::string JsonText(const std::string& line, const std::string& key) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + key + "\":\"([^\"]*)\""))) return match[1];
    return "";
}

int64_t JsonNumber(const std::string& line, const std::string& key) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + key + "\":(-?[0-9]+)"))) {
        return std::stoll(match[1]);
    }
    return -1;
}

}  // namespace

std::vector<SimEvent> SimulatorSession::Events() {
    process_->WriteLine("events");
    std::vector<SimEvent> events;
    for (;;) {
        const auto line = process_->WaitForLine("");
        if (!line || line->empty() || (*line)[0] != '{') break;
        events.push_back({JsonText(*line, "client"), JsonNumber(*line, "event"),
                          JsonText(*line, "name"), JsonNumber(*line, "data")});
    }
    return events;
}

}  // namespace velt::test
