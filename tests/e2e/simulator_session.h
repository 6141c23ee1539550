#pragma once

// velt-simulator as a child process of a test, driven through its standard
// input: the address it listens on, its control lines and the events it
// recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support/temp_dir.h"

namespace velt::test {

// One transmitted client event as velt-simulator recorded it.
struct SimEvent {
    std::string client;
    int64_t event_id = -1;
    std::string name;  // the name the client mapped the id to; empty: none
    int64_t data = -1;
};

class SimulatorSession {
public:
    // "HOST:PORT" to listen on; empty: a free port on 127.0.0.1.
    explicit SimulatorSession(const std::string& listen = "") {
        std::vector<std::string> args;
        if (!listen.empty()) args = {"--listen", listen};
        process_ = std::make_unique<e2e::ChildProcess>(BuiltProgram("velt-simulator").string(), args);
        const auto line = process_->WaitForLine("listening");
        std::smatch match;
        if (line && std::regex_search(*line, match, std::regex(R"((\S+:[0-9]+))"))) address_ = match[1];
    }
    ~SimulatorSession() {
        if (process_) {
            process_->WriteLine("quit");
            process_->Wait(3000);
        }
    }
    SimulatorSession(const SimulatorSession&) = delete;
    SimulatorSession& operator=(const SimulatorSession&) = delete;

    // Empty when it did not start.
    const std::string& address() const { return address_; }

    // One control line; its answer's last line ("ok" or "error: ..."), the
    // lines before it into `lines` when given.
    std::string Command(const std::string& line, std::vector<std::string>* lines = nullptr) {
        std::vector<std::string> ignored;
        return Ask(line, lines != nullptr ? *lines : ignored);
    }

    std::vector<SimEvent> Events();
    // The client events each open client has mapped (data left at -1).
    std::vector<SimEvent> Mapped();

    // Waits until at least `count` events are recorded; all of them.
    std::vector<SimEvent> WaitForEvents(std::size_t count, int timeout_ms = 5000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        std::vector<SimEvent> events = Events();
        while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            events = Events();
        }
        return events;
    }

private:
    // Sends `line`; the answer's lines before its last go to `lines`.
    std::string Ask(const std::string& line, std::vector<std::string>& lines);

    std::unique_ptr<e2e::ChildProcess> process_;
    std::string address_;
};

}  // namespace velt::test
