#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "event_loop.h"
#include "platform/unique_fd.h"

namespace velt::vboard {

// Control lines from standard input (answered on standard output) and from
// any number of connections to a stream socket (answered on the same
// connection): one line in, one line out.
class ControlServer {
public:
    // Answers one line (without its newline); the answer has no newline.
    using Handler = std::function<std::string(std::string_view line)>;

    static constexpr std::size_t kMaxLine = 4096;
    // Answers a socket client may leave unread before it is dropped, so a
    // client that sends and never reads cannot grow us without bound.
    static constexpr std::size_t kMaxPendingOutput = 1 << 20;

    ControlServer(EventLoop& loop, std::string socket_path, Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Removes a socket file left by a killed run; empty on success, else why
    // not (another process answers on it).
    std::string ClearStaleSocket();
    // Listens on the socket and watches standard input. Empty on success.
    std::string Open();
    // Standard input that epoll cannot watch (a regular file, /dev/null) is
    // read to its end here; call once the boards are up.
    void ReadUnwatchableInput();
    void Close();

private:
    struct Client {
        platform::UniqueFd fd;  // invalid for standard input, which is not ours to close
        int read_fd = -1;
        EventLoop::Token token = 0;
        std::string input;
        std::string output;
        bool skipping = false;  // dropping the rest of an overlong line
        bool broken = false;    // the connection failed; drop it
    };

    void Accept();
    void OnClientEvent(EventLoop::Token token, uint32_t events);
    // False at end of input.
    bool ReadInput(Client& client);
    void AnswerLines(Client& client);
    void Answer(Client& client, std::string_view line);
    void Reply(Client& client, const std::string& answer);
    void FlushSocket(Client& client);
    void Drop(EventLoop::Token token);

    EventLoop& loop_;
    std::string socket_path_;
    Handler handler_;
    platform::UniqueFd listener_;
    EventLoop::Token listener_token_ = 0;
    std::map<EventLoop::Token, std::unique_ptr<Client>> clients_;
    bool stdin_unwatchable_ = false;
};

}  // namespace velt::vboard
