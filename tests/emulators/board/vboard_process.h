#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace velt::vboard::test {

// The real velt-vboard as a child process, standard input and output on
// pipes. Killed and reaped when the object goes, whatever path the test took.
class VboardProcess {
public:
    // `environment` entries ("NAME=value", or "NAME=" to remove one) are
    // applied on top of ours. With `input_file`, standard input is that file
    // instead of a pipe.
    explicit VboardProcess(const std::vector<std::string>& args,
                           const std::vector<std::string>& environment = {},
                           const std::string& input_file = "");
    ~VboardProcess();
    VboardProcess(const VboardProcess&) = delete;
    VboardProcess& operator=(const VboardProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The next line of standard output without its newline; nothing after
    // `timeout_ms` or at end of output.
    std::optional<std::string> ReadLine(int timeout_ms = 5000);
    // Writes one control line to standard input and reads its answer.
    std::string Command(const std::string& line);
    void CloseInput() { in_.Reset(); }

    void Signal(int signal);
    // The exit code, or 128 + signal when a signal ended it; nothing when it
    // still runs after `timeout_ms`.
    std::optional<int> Wait(int timeout_ms = 5000);
    // Standard error so far; complete once Wait returned.
    std::string ErrorOutput();

private:
    pid_t pid_ = -1;
    platform::UniqueFd pidfd_;
    platform::UniqueFd in_;
    platform::UniqueFd out_;
    platform::UniqueFd err_;
    std::string out_buffer_;
    std::string err_buffer_;
    std::optional<int> exit_code_;
};

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs velt-vboard with standard input from /dev/null to its end.
ProgramResult RunVboard(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {});

// A host's connection to one pipe of a board.
class HostPipe {
public:
    explicit HostPipe(const std::filesystem::path& socket);

    bool Connected() const { return fd_.Valid(); }
    // True when the whole report went out as one packet.
    bool Send(const std::vector<uint8_t>& report);
    // The next report; nothing when none came within `timeout_ms`, or at end of file.
    std::optional<std::vector<uint8_t>> Receive(int timeout_ms = 5000);
    // True when the board closed the connection within `timeout_ms`, after
    // any reports still queued.
    bool SeesEndOfFile(int timeout_ms = 5000);

private:
    platform::UniqueFd fd_;
};

// A client of a running emulator's control socket.
class ControlClient {
public:
    explicit ControlClient(const std::filesystem::path& socket);

    bool Connected() const { return fd_.Valid(); }
    bool SendText(const std::string& text);
    std::optional<std::string> ReadLine(int timeout_ms = 5000);

private:
    platform::UniqueFd fd_;
    std::string buffer_;
};

}  // namespace velt::vboard::test
