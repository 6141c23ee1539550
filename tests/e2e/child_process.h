#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velt::e2e {

// A program of the build as a child process with its standard output on a
// pipe (standard error is kept in a file). Killed and reaped when the object
// goes, whatever path the test took.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Reads standard output until a line containing `text` arrives; the line,
    // or nothing after `timeout_ms` or at end of output.
    std::optional<std::string> WaitForLine(const std::string& text, int timeout_ms = 8000);
    // Writes one line to standard input.
    void WriteLine(const std::string& line);
    void Signal(int signal);
    // True once the process blocks `signal` (so that it takes it in its
    // own time rather than dying of it).
    bool WaitUntilBlocking(int signal, int timeout_ms = 8000);
    // Exit code, 128 + signal when a signal ended it, nothing on time-out.
    std::optional<int> Wait(int timeout_ms = 8000);
    std::string Output() const { return output_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
    std::size_t scanned_ = 0;
    std::optional<int> exit_code_;
};

}  // namespace velt::e2e
