#pragma once

// A program as a child process of a test or benchmark: started with
// posix_spawn (no fork of a process that runs threads, which
// ThreadSanitizer cannot follow), its standard input and output on pipes
// unless files are given, and killed and reaped when the object goes,
// whatever path the test took.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velt::test {

inline constexpr int kChildPatienceMs = 5000;

struct ChildOptions {
    // Applied on top of our environment: "NAME=value" sets, "NAME=" removes.
    std::vector<std::string> environment{};
    // Start from an empty environment instead of ours.
    bool clear_environment = false;
    // Standard input from this file instead of a pipe.
    std::filesystem::path input_file{};
    // Standard output into this file (truncated) instead of a pipe.
    std::filesystem::path output_file{};
    // Standard error into this file (truncated); empty: ours, or a pipe
    // with `capture_errors`.
    std::filesystem::path error_file{};
    bool capture_errors = false;
    // Standard error where standard output goes.
    bool errors_to_output = false;
};

class ChildProcess {
public:
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The next line of standard output without its newline; nothing after
    // `timeout_ms` or at end of output.
    std::optional<std::string> ReadLine(int timeout_ms = kChildPatienceMs);
    // Reads lines until one containing `text` arrives; that line, or nothing.
    std::optional<std::string> WaitForLine(const std::string& text, int timeout_ms = 8000);
    // Everything read from standard output so far.
    std::string Output() const { return output_; }

    bool WriteLine(const std::string& line);
    // One line out, its answer line back: "(not sent)" or "(no answer)" on failure.
    std::string Command(const std::string& line, int timeout_ms = kChildPatienceMs);
    // End of input, which ends programs that read it to its end.
    void CloseInput() { in_.Reset(); }

    void Signal(int signal);
    // True once the program (not the copy of us before its exec) blocks
    // `signal`, so that it takes it in its own time rather than dying of it.
    bool WaitUntilBlocking(int signal, int timeout_ms = 8000);
    // The exit code, or 128 + signal when a signal ended it; nothing while
    // it still runs after `timeout_ms`.
    std::optional<int> Wait(int timeout_ms = kChildPatienceMs);
    // Reads standard output and error to their ends, then waits for the exit
    // as Wait does; for programs run to their end.
    std::optional<int> WaitDrained(int timeout_ms = kChildPatienceMs);
    // Ends it with SIGKILL and reaps it.
    void Kill();
    // Standard error so far (with `capture_errors`); complete once Wait returned.
    std::string ErrorOutput();

private:
    std::string name_;
    pid_t pid_ = -1;
    platform::UniqueFd pidfd_;
    platform::UniqueFd in_;
    platform::UniqueFd out_;
    platform::UniqueFd err_;
    std::string output_;
    std::size_t unread_ = 0;  // where ReadLine goes on in output_
    std::string errors_;
    std::optional<int> exit_code_;
};

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end with standard input from /dev/null; -1 as the
// exit code when it did not start or did not end within `timeout_ms`.
ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         ChildOptions options = {}, int timeout_ms = 60000);

}  // namespace velt::test
