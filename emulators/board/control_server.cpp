/*
 * Serves control lines over a Unix stream socket and from standard input, passing each line to the
 * handler and returning its answer with a newline. Open registers the listener and stdin with the
 * event loop, and Accept adds a Client for each connection. OnClientEvent reads input, splits it
 * into lines and answers them, and drops the client at end of input or once it is broken. Socket
 * answers are buffered and flushed without blocking, while stdin's answers go straight to stdout.
 */
#include "control_server.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "unix_socket.h"

namespace velt::vboard {

namespace {

// EPOLLRDHUP wakes the client when the peer half-closes, so its last line is answered and the
// client is dropped.
constexpr uint32_t kReadEvents = EPOLLIN | EPOLLRDHUP;

void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nobody reads our output any more; the answer is lost
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string TooLong() {
    return "error: line longer than " + std::to_string(ControlServer::kMaxLine) + " bytes";
}

}  // namespace

ControlServer::ControlServer(EventLoop& loop, std::string socket_path, Handler handler)
    : loop_(loop), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {}

ControlServer::~ControlServer() {
    Close();
}

std::string ControlServer::ClearStaleSocket() {
    // A kStale path is unlinked so that listening on it can succeed; kLive returns the error text
    // and leaves the file alone.
    switch (ProbeSocket(socket_path_, SOCK_STREAM)) {
        case SocketProbe::kLive:
            return "another velt-vboard already runs in this folder (" + socket_path_ +
                   " answers); give each one its own --dir";
        case SocketProbe::kStale:
            unlink(socket_path_.c_str());
            return "";
        case SocketProbe::kAbsent:
            return "";
    }
    return "";
}

std::string ControlServer::Open() {
    std::string error;
    listener_ = ListenUnix(socket_path_, SOCK_STREAM, error);
    if (!listener_.Valid()) {
        return error;
    }
    listener_token_ = loop_.Add(listener_.Get(), EPOLLIN, [this](uint32_t) { Accept(); });
    if (listener_token_ == 0) {
        error = "cannot watch " + socket_path_ + ": " + std::strerror(errno);
        Close();
        return error;
    }
    // Stdin becomes a Client with no socket fd, which is how Reply knows to write its answers to
    // standard output.
    auto input = std::make_unique<Client>();
    input->read_fd = STDIN_FILENO;
    Client* raw = input.get();
    raw->token = loop_.Add(STDIN_FILENO, EPOLLIN,
                           [this, raw](uint32_t events) { OnClientEvent(raw->token, events); });
    if (raw->token != 0) {
        clients_[raw->token] = std::move(input);
    } else {
        // epoll refuses regular files and /dev/null, which never block.
        stdin_unwatchable_ = errno == EPERM;
    }
    return "";
}

void ControlServer::ReadUnwatchableInput() {
    if (!stdin_unwatchable_) {
        return;
    }
    stdin_unwatchable_ = false;
    Client input;
    input.read_fd = STDIN_FILENO;
    // This loop stops at end of file or on a read error; a trailing line without a newline is
    // answered after the loop.
    while (ReadInput(input)) {
        AnswerLines(input);
    }
    if (!input.input.empty() && !input.skipping) {
        Answer(input, input.input);
    }
}

void ControlServer::Close() {
    for (auto& [token, client] : clients_) {
        loop_.Remove(token);
    }
    clients_.clear();
    if (listener_token_ != 0) {
        loop_.Remove(listener_token_);
        listener_token_ = 0;
    }
    // The socket file is unlinked only when this server holds the listener, so a failed Open
    // removes no file.
    if (listener_.Valid()) {
        listener_.Reset();
        unlink(socket_path_.c_str());
    }
}

void ControlServer::Accept() {
    // This loops until accept4 fails with anything other than EINTR or ECONNABORTED, so one wakeup
    // takes every waiting connection.
    for (;;) {
        platform::UniqueFd fd(
            accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        auto client = std::make_unique<Client>();
        client->read_fd = fd.Get();
        client->fd = std::move(fd);
        Client* raw = client.get();
        raw->token = loop_.Add(raw->read_fd, kReadEvents,
                               [this, raw](uint32_t events) { OnClientEvent(raw->token, events); });
        // If the loop refuses the fd, the client is not stored, and the Client and its fd are
        // destroyed at the end of the iteration.
        if (raw->token != 0) {
            clients_[raw->token] = std::move(client);
        }
    }
}

void ControlServer::OnClientEvent(EventLoop::Token token, uint32_t events) {
    const auto it = clients_.find(token);
    if (it == clients_.end()) {
        return;
    }
    Client& client = *it->second;
    if ((events & EPOLLOUT) != 0) {
        FlushSocket(client);
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
        const bool more = ReadInput(client);
        AnswerLines(client);
        if (!more) {
            // A last line without its newline still gets its answer.
            if (!client.input.empty() && !client.skipping) {
                Answer(client, client.input);
            }
            Drop(token);
            return;
        }
    }
    // Reply or FlushSocket may mark the client broken while answering; it is dropped only here,
    // after its lines have been handled.
    if (client.broken) {
        Drop(token);
    }
}

bool ControlServer::ReadInput(Client& client) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(client.read_fd, buffer, sizeof(buffer));
        if (n > 0) {
            client.input.append(buffer, static_cast<std::size_t>(n));
            // Reads one buffer per call. True means more may follow, so the caller answers what it
            // has and waits for the next event.
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Only "no data right now" keeps the client; end of file (0) and any other error end it.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void ControlServer::AnswerLines(Client& client) {
    std::size_t newline;
    while (!client.broken && (newline = client.input.find('\n')) != std::string::npos) {
        const std::string line = client.input.substr(0, newline);
        client.input.erase(0, newline + 1);
        if (client.skipping) {
            client.skipping = false;  // the end of an overlong line, already answered
        } else if (line.size() > kMaxLine) {
            Reply(client, TooLong());
        } else {
            Answer(client, line);
        }
    }
    // When no newline has come yet and more than kMaxLine bytes are buffered, the line is answered
    // once with TooLong. The buffered bytes are then discarded, and the rest of that line, up to
    // its newline, is skipped silently.
    if (client.input.size() > kMaxLine) {
        if (!client.skipping) {
            Reply(client, TooLong());
        }
        client.input.clear();
        client.skipping = true;
    }
}

void ControlServer::Answer(Client& client, std::string_view line) {
    Reply(client, handler_(line));
}

void ControlServer::Reply(Client& client, const std::string& answer) {
    if (!client.fd.Valid()) {
        WriteAll(STDOUT_FILENO, answer + "\n");
        return;
    }
    if (client.broken) {
        return;
    }
    client.output += answer;
    client.output += '\n';
    FlushSocket(client);
    // This is checked after flushing, so only bytes the peer has not taken count toward the limit.
    if (client.output.size() > kMaxPendingOutput) {
        std::fprintf(stderr,
                     "velt-vboard: dropped a control client that left more than %zu bytes of "
                     "answers unread\n",
                     kMaxPendingOutput);
        client.broken = true;
        client.output.clear();
    }
}

void ControlServer::FlushSocket(Client& client) {
    while (!client.output.empty()) {
        const ssize_t n = send(client.fd.Get(), client.output.data(), client.output.size(),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // When the socket is full, the loop waits for EPOLLOUT and OnClientEvent finishes the
            // flush.
            loop_.Modify(client.token, kReadEvents | EPOLLOUT);
            return;
        }
        if (n < 0) {
            client.broken = true;
            client.output.clear();
            return;
        }
        client.output.erase(0, static_cast<std::size_t>(n));
    }
    // Once everything is sent, EPOLLOUT is dropped again, so a writable socket does not keep
    // waking the loop.
    loop_.Modify(client.token, kReadEvents);
}

void ControlServer::Drop(EventLoop::Token token) {
    // The token is removed from the loop before erasing, because erasing destroys the Client that
    // its callback points at.
    loop_.Remove(token);
    clients_.erase(token);
}

}  // namespace velt::vboard
