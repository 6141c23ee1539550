#pragma once

// One connection to an emulator's control socket (velt-vboard's
// control.sock, velt-simulator's --control): one line in, lines out.

#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace velt::test {

class ControlSocket {
public:
    explicit ControlSocket(const std::filesystem::path& socket_path);

    bool ok() const { return fd_.Valid(); }

    // Sends a line; SendText sends text as it stands (part of a line, or
    // several).
    bool Send(const std::string& line) { return SendText(line + "\n"); }
    bool SendText(const std::string& text);
    // The next line without its newline; "(no answer)" after the timeout,
    // "(closed)" when the emulator closed the connection.
    std::string ReadLine(int timeout_ms = 5000);
    // Sends a line and returns the first answer line.
    std::string Ask(const std::string& line);
    // Sends a line and returns every answer line, each with its newline,
    // up to and including the final "ok" or "error: ..." line.
    std::string AskAll(const std::string& line);

private:
    platform::UniqueFd fd_;
    std::string buffer_;
};

}  // namespace velt::test
