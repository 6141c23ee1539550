/*
 * Runs the built velt-vboard program as a child process, with its stdin, stdout and stderr on
 * pipes and its environment merged from the caller's changes. Output is read one line at a time. A
 * pidfd lets Wait stop after a timeout, and the exit status is cached once reaped. RunVboard
 * closes stdin first, then reads output until none is left, waits, and collects stderr. HostPipe
 * and ControlClient connect to the program's packet and stream sockets.
 */
#include "vboard_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "test_support/temp_dir.h"
#include "unix_socket.h"

extern char** environ;

namespace velt::vboard::test {

namespace {

// Entries are keyed by name, so the result comes out sorted by name. Example: "HOME=" removes
// HOME, and "LANG=C" sets or replaces LANG.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        variables[text.substr(0, equals)] = text;
    }
    for (const auto& change : changes) {
        const auto equals = change.find('=');
        // An '=' as the last character means the variable is removed.
        if (equals + 1 == change.size()) {
            variables.erase(change.substr(0, equals));
        } else {
            variables[change.substr(0, equals)] = change;
        }
    }
    std::vector<std::string> merged;
    for (const auto& [name, text] : variables) {
        merged.push_back(text);
    }
    return merged;
}

// The pointers point into texts, so texts must outlive them and stay unchanged. The final nullptr
// ends the list, as argv and envp require.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

bool WaitReadable(int fd, int timeout_ms) {
    pollfd entry{fd, POLLIN, 0};
    int result;
    do {
        result = poll(&entry, 1, timeout_ms);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// Appends what `fd` has now; false at end of file or error.
bool ReadSome(int fd, std::string& buffer) {
    // read may block, so callers wait for readability first.
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Example: "ok\nre" returns "ok" without its newline and leaves "re" for later.
std::optional<std::string> TakeLine(std::string& buffer) {
    const auto newline = buffer.find('\n');
    if (newline == std::string::npos) {
        return std::nullopt;
    }
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    return line;
}

std::optional<std::string> ReadLineFrom(int fd, std::string& buffer, int timeout_ms) {
    for (;;) {
        if (auto line = TakeLine(buffer)) {
            return line;
        }
        // The timeout applies to each wait, not to the whole line. With fd below zero, only lines
        // already buffered come back.
        if (fd < 0 || !WaitReadable(fd, timeout_ms) || !ReadSome(fd, buffer)) {
            return std::nullopt;
        }
    }
}

}  // namespace

VboardProcess::VboardProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& environment,
                             const std::string& input_file) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps every pipe end out of the child. The dup2 actions below give the child its
    // own copies as 0, 1 and 2 without the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return;
    }
    in_.Reset(in[1]);
    // With a file given, the write end is dropped and the child reads the file instead.
    if (!input_file.empty()) {
        in_.Reset();
        close(in[0]);
        in[0] = open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
    }
    out_.Reset(out[0]);
    err_.Reset(err[0]);
    // These own the child's ends and close the parent's copies when the constructor returns. Only
    // then can the parent see end of file on stdout once the child exits.
    const platform::UniqueFd child_in(in[0]), child_out(out[1]), child_err(err[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_out.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_err.Get(), STDERR_FILENO);

    // argv[0] is the program's full path. posix_spawn does not search PATH.
    std::vector<std::string> argv_texts = {velt::test::BuiltProgram("velt-vboard").string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = MergedEnvironment(environment);
    auto argv = Pointers(argv_texts);
    auto envp = Pointers(env_texts);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        pid_ = pid;
        // The pidfd becomes readable when the child exits. Wait uses it for its timeout.
        pidfd_.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    }
    posix_spawn_file_actions_destroy(&actions);
}

VboardProcess::~VboardProcess() {
    // The child is killed and reaped only if it has not been reaped already.
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::optional<std::string> VboardProcess::ReadLine(int timeout_ms) {
    return ReadLineFrom(out_.Get(), out_buffer_, timeout_ms);
}

std::string VboardProcess::Command(const std::string& line) {
    const std::string text = line + "\n";
    if (!in_.Valid() || write(in_.Get(), text.data(), text.size()) != ssize_t(text.size())) {
        return "(not sent)";
    }
    // A single answer line is read, with ReadLine's default timeout.
    return ReadLine().value_or("(no answer)");
}

void VboardProcess::Signal(int signal) {
    // Once the child is reaped its pid may belong to another process, so no signal is sent then.
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, signal);
    }
}

std::optional<int> VboardProcess::Wait(int timeout_ms) {
    if (exit_code_ || pid_ <= 0) {
        return exit_code_;
    }
    // Without a valid pidfd, waitpid below blocks with no timeout.
    if (pidfd_.Valid() && !WaitReadable(pidfd_.Get(), timeout_ms)) {
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    // A death by signal is reported as 128 plus the signal number. For example, SIGKILL (9) gives
    // 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

std::string VboardProcess::ErrorOutput() {
    // A zero timeout takes only what stderr already holds. err_buffer_ keeps everything, so each
    // call returns all output so far.
    while (err_.Valid() && WaitReadable(err_.Get(), 0) && ReadSome(err_.Get(), err_buffer_)) {
    }
    return err_buffer_;
}

ProgramResult RunVboard(const std::vector<std::string>& args,
                        const std::vector<std::string>& environment) {
    VboardProcess process(args, environment);
    // Closing stdin first lets the program see end of input.
    process.CloseInput();
    ProgramResult result;
    // Lines are gathered until end of file or a timeout. Only newline-ended lines reach out.
    while (auto line = process.ReadLine()) {
        result.out += *line + "\n";
    }
    // A timed-out wait gives -1.
    result.exit_code = process.Wait().value_or(-1);
    result.err = process.ErrorOutput();
    return result;
}

HostPipe::HostPipe(const std::filesystem::path& socket)
    : fd_(ConnectUnix(socket.string(), SOCK_SEQPACKET)) {}

bool HostPipe::Send(const std::vector<uint8_t>& report) {
    return fd_.Valid() && send(fd_.Get(), report.data(), report.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(report.size());
}

std::optional<std::vector<uint8_t>> HostPipe::Receive(int timeout_ms) {
    if (!fd_.Valid() || !WaitReadable(fd_.Get(), timeout_ms)) {
        return std::nullopt;
    }
    // A packet longer than 64 bytes arrives cut to 64. The vector is then shrunk to the count
    // read.
    std::vector<uint8_t> report(64);
    const ssize_t n = recv(fd_.Get(), report.data(), report.size(), MSG_DONTWAIT);
    if (n <= 0) {
        return std::nullopt;
    }
    report.resize(static_cast<std::size_t>(n));
    return report;
}

bool HostPipe::SeesEndOfFile(int timeout_ms) {
    uint8_t buffer[64];
    while (fd_.Valid() && WaitReadable(fd_.Get(), timeout_ms)) {
        const ssize_t n = recv(fd_.Get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        // Queued reports are read and dropped. EAGAIN means nothing was there, so the loop waits
        // again.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (n < 0 && errno != EAGAIN) {
            return false;
        }
    }
    return false;
}

// A stream socket, so control text can arrive split or joined. ReadLine splits it into lines.
ControlClient::ControlClient(const std::filesystem::path& socket)
    : fd_(ConnectUnix(socket.string(), SOCK_STREAM)) {}

bool ControlClient::SendText(const std::string& text) {
    return fd_.Valid() &&
           send(fd_.Get(), text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

// buffer_ keeps any text after the line it returns, for the next call.
std::optional<std::string> ControlClient::ReadLine(int timeout_ms) {
    return ReadLineFrom(fd_.Get(), buffer_, timeout_ms);
}

}  // namespace velt::vboard::test
