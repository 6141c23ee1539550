/*
 * Starts the built velt-simulator as a child process and talks to it one line at a time over its
 * standard input and output. The constructor reads the address out of the "listening on" banner
 * line and then waits for the "control socket" line, so later reads begin after the banner.
 * Command sends a line and collects the reply lines until "ok" or a line that starts with "error".
 * Events and Mapped turn those collected lines into SimEvent records by picking fields out of each
 * JSON-style line with regexes. The destructor asks the child to quit and kills it if that fails.
 */
#include "test_support/simulator_runner.h"

#include <chrono>
#include <regex>
#include <thread>

#include "test_support/temp_dir.h"

namespace velt::test {
namespace {

std::vector<std::string> ListenArgs(const std::string& listen) {
    // With an empty string no --listen flag is passed at all.
    if (listen.empty()) return {};
    return {"--listen", listen};
}

// The key goes into the regex pattern as it is, so it must hold no regex metacharacters. The value
// cannot contain a quote. Example: from {"client":"c1","event":4}, the key "client" gives "c1". A
// missing key gives "".
std::string JsonText(const std::string& line, const std::string& key) {
    std::smatch match;
    if (std::regex_search(line, match, std::regex("\"" + key + "\":\"([^\"]*)\""))) return match[1];
    return "";
}

int64_t JsonNumber(const std::string& line, const std::string& key) {
    std::smatch match;
    // Only a plain integer is matched. A missing key gives -1.
    if (std::regex_search(line, match, std::regex("\"" + key + "\":(-?[0-9]+)"))) {
        return std::stoll(match[1]);
    }
    return -1;
}

std::vector<SimEvent> ParseEvents(const std::vector<std::string>& lines) {
    std::vector<SimEvent> events;
    for (const auto& line : lines) {
        // Each line becomes one event, even when it has none of the fields. Such an event gets
        // empty strings and -1s.
        events.push_back({JsonText(line, "client"), JsonNumber(line, "event"),
                          JsonText(line, "name"), JsonNumber(line, "data")});
    }
    return events;
}

}  // namespace

SimulatorRunner::SimulatorRunner(const std::string& listen)
    : process_(BuiltProgram("velt-simulator"), ListenArgs(listen)) {
    // Its banner: the address, then the control socket.
    const auto line = process_.WaitForLine("listening on");
    if (line) address_ = line->substr(line->find("listening on ") + 13);
    process_.WaitForLine("control socket");
}

SimulatorRunner::~SimulatorRunner() {
    // Wait is only tried after "quit" was written. Kill runs when either step fails.
    if (process_.WriteLine("quit") && process_.Wait()) return;
    process_.Kill();
}

std::string SimulatorRunner::Command(const std::string& line, std::vector<std::string>* lines) {
    // Returns the closing line ("ok" or the error text), or a marker string when the line cannot
    // be sent or no answer comes.
    if (!process_.WriteLine(line)) return "(not sent)";
    for (;;) {
        const auto answer = process_.ReadLine();
        if (!answer) return "(no answer)";
        // rfind(prefix, 0) == 0 tests whether the answer starts with "error".
        if (*answer == "ok" || answer->rfind("error", 0) == 0) return *answer;
        // Its own notices are no part of an answer.
        if (answer->rfind("velt-simulator:", 0) != 0 && lines != nullptr) lines->push_back(*answer);
    }
}

std::vector<SimEvent> SimulatorRunner::Events() {
    std::vector<std::string> lines;
    Command("events", &lines);
    return ParseEvents(lines);
}

std::vector<SimEvent> SimulatorRunner::Mapped() {
    std::vector<std::string> lines;
    Command("mapped", &lines);
    return ParseEvents(lines);
}

std::vector<SimEvent> SimulatorRunner::WaitForEvents(std::size_t count, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<SimEvent> events = Events();
    // Events is always queried at least once, even with a zero timeout. It is then queried again
    // every 10 ms. After the deadline the last, possibly shorter, list is returned.
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        events = Events();
    }
    return events;
}

}  // namespace velt::test
