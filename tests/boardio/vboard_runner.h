#pragma once

// velt-vboard as a child process, driven through its standard input and
// output: one control line in, one answer line out.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velt::test {

class VboardRunner {
public:
    // Starts velt-vboard --dir `folder` with `boards` (TYPE:SERIAL[:PID]) and
    // waits for its banner line.
    VboardRunner(const std::filesystem::path& folder, const std::vector<std::string>& boards);
    // Sends quit; kills the process if it does not end.
    ~VboardRunner();
    VboardRunner(const VboardRunner&) = delete;
    VboardRunner& operator=(const VboardRunner&) = delete;

    bool Started() const { return started_; }
    // Sends one control line; its answer, or empty after a few seconds.
    std::string Command(const std::string& line);
    // Waits for the process to end; its exit status, or -1.
    int WaitForExit(std::chrono::milliseconds timeout);

private:
    std::string ReadLine(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    std::string buffered_;
    bool started_ = false;
};

// True once `count` board descriptors are in `folder`.
bool WaitForDescriptors(const std::filesystem::path& folder, std::size_t count);

}  // namespace velt::test
