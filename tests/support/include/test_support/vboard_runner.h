#pragma once

// velt-vboard as a child process, driven through its standard input and
// output: one control line in, one answer line out.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/child_process.h"

namespace velt::test {

// What `state SERIAL` of velt-vboard tells.
struct VboardState {
    std::vector<int> ports;
    bool matrix_on = false;
    std::vector<std::vector<int>> matrix_rows;  // 8 rows of 4 bytes
    bool i2c_on = false;
    std::vector<int> chip_channels;
    int key_mode = -1;
    std::vector<int> keys_down;
    bool operator==(const VboardState&) const = default;
};

// Nothing when a field is missing or the matrix is not 8 rows of 4.
std::optional<VboardState> ParseVboardState(const std::string& json);

class VboardRunner {
public:
    // Starts velt-vboard with `boards` (TYPE:SERIAL[:PID]) in `folder` (empty:
    // the folder of its environment) and waits for its banner line.
    VboardRunner(const std::filesystem::path& folder, const std::vector<std::string>& boards,
                 const ChildOptions& options = {});
    // Sends quit; kills the process if it does not end.
    ~VboardRunner();
    VboardRunner(const VboardRunner&) = delete;
    VboardRunner& operator=(const VboardRunner&) = delete;

    bool Started() const { return started_; }
    // The first line it printed ("velt-vboard: N boards in ...").
    const std::string& Banner() const { return banner_; }
    // Sends one control line; its answer, "(not sent)" or "(no answer)".
    std::string Command(const std::string& line);
    // The parsed answer to `state SERIAL`, after the answers still unread.
    std::optional<VboardState> State(const std::string& serial);
    // Its exit code once it ended, nothing when it runs on after `timeout_ms`.
    std::optional<int> Wait(int timeout_ms = kChildPatienceMs) { return process_.Wait(timeout_ms); }
    ChildProcess& Process() { return process_; }

private:
    ChildProcess process_;
    std::string banner_;
    bool started_ = false;
};

// True once `count` board descriptors are in `folder`, within the patience.
bool WaitForDescriptors(const std::filesystem::path& folder, std::size_t count);

}  // namespace velt::test
