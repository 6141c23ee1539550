#pragma once

// velt-simulator as a child process, driven through its standard input and
// output: the address it listens on, its control lines and the events it
// recorded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "test_support/child_process.h"

namespace velt::test {

// One client event as velt-simulator lists it (`events`, `mapped`).
struct SimEvent {
    std::string client;
    int64_t event_id = -1;
    std::string name;   // what the client mapped the id to; empty: nothing
    int64_t data = -1;  // -1 in `mapped`
};

class SimulatorRunner {
public:
    // "HOST:PORT" to listen on; empty: a free port on 127.0.0.1.
    explicit SimulatorRunner(const std::string& listen = "");
    // Sends quit; kills the process if it does not end.
    ~SimulatorRunner();
    SimulatorRunner(const SimulatorRunner&) = delete;
    SimulatorRunner& operator=(const SimulatorRunner&) = delete;

    // "HOST:PORT" it listens on; empty when it did not start.
    const std::string& address() const { return address_; }

    // One control line; its answer's last line ("ok", "error: ..." or
    // "(no answer)"), the lines before it into `lines` when given.
    std::string Command(const std::string& line, std::vector<std::string>* lines = nullptr);
    std::vector<SimEvent> Events();
    std::vector<SimEvent> Mapped();
    // Waits until at least `count` events are recorded; all of them.
    std::vector<SimEvent> WaitForEvents(std::size_t count, int timeout_ms = kChildPatienceMs);

private:
    ChildProcess process_;
    std::string address_;
};

}  // namespace velt::test
