/*
 * Starts a program as a child with posix_spawn, with its standard input, output and error each on
 * a pipe, on a file or inherited, and an environment merged from ours and the requested changes.
 * ChildProcess keeps the parent's pipe ends and reads standard output into one growing buffer,
 * from which lines are handed out; each read waits with poll against a deadline. Wait reaps the
 * child through a pidfd and caches the exit code, after which Signal and Kill do nothing. The
 * destructor kills and reaps any child still running. RunProgram drives all of this for a program
 * run to its end.
 */
#include "test_support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

// The process's own environment, read by MergedEnvironment unless clear_environment is set.
extern char** environ;

namespace velt::test {
namespace {

using Clock = std::chrono::steady_clock;

// Entries are keyed by name in a std::map, so a later change replaces an earlier value and the
// result comes out sorted by name.
std::vector<std::string> MergedEnvironment(const ChildOptions& options) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; !options.clear_environment && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The key is the text before the first '='; an entry without '=' is keyed by its whole
        // text.
        variables[text.substr(0, text.find('='))] = text;
    }
    for (const auto& change : options.environment) {
        const auto equals = change.find('=');
        // "A=1" sets A, while "A=" or plain "A" (npos makes substr take the whole text) removes A.
        if (equals == std::string::npos || equals + 1 == change.size()) {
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

// The pointers point into the strings of `texts`, so `texts` must stay alive and unchanged until
// the spawn; the trailing null ends the array as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int MillisecondsLeft(Clock::time_point deadline) {
    // Rounding up means 0.4 ms left waits 1 ms rather than 0; a deadline already past gives 0,
    // which makes poll return at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A retry after EINTR starts the full timeout again. Hangup and error also count as ready, so the
// next read sees end of file or the error.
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
    char chunk[4096];
    ssize_t n;
    do {
        n = read(fd, chunk, sizeof(chunk));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Pipe ends for the child and for us; both ends close on exec.
struct Pipe {
    platform::UniqueFd read;
    platform::UniqueFd write;
    bool Open() {
        int ends[2];
        // The dup2 actions give the child copies without close-on-exec on 0, 1 and 2, while every
        // original end closes at exec, so the child holds no extra write end that would keep our
        // reads from seeing end of file.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read.Reset(ends[0]);
        write.Reset(ends[1]);
        return true;
    }
};

// Output files are created if missing, emptied, and given owner-only mode 0600.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_TRUNC;

}  // namespace

// Nothing here throws: any failure leaves pid_ at -1, so Started() is false.
ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args, const ChildOptions& options)
    // The kernel's name of a process: its file name, cut to 15 characters.
    : name_(program.filename().string().substr(0, 15)) {
    // A child that ended must fail the test, not end it with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // The child's ends close when these locals go at the end of the constructor, after the spawn;
    // only the parent's ends are moved into members.
    Pipe in, out, err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Once one pipe fails, `ready` stays false: later pipes are not opened and the spawn is
    // skipped.
    bool ready = true;
    if (!options.input_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.input_file.c_str(),
                                         O_RDONLY, 0);
    } else if ((ready = in.Open())) {
        posix_spawn_file_actions_adddup2(&actions, in.read.Get(), STDIN_FILENO);
    }
    if (!options.output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_file.c_str(),
                                         kCreateFlags, 0600);
    } else if (ready && (ready = out.Open())) {
        posix_spawn_file_actions_adddup2(&actions, out.write.Get(), STDOUT_FILENO);
    }
    // File actions run in order, so this copies whatever standard output became above, file or
    // pipe; it must stay after the stdout action. With no option set, standard error is inherited.
    if (options.errors_to_output) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else if (!options.error_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error_file.c_str(),
                                         kCreateFlags, 0600);
    } else if (options.capture_errors && ready && (ready = err.Open())) {
        posix_spawn_file_actions_adddup2(&actions, err.write.Get(), STDERR_FILENO);
    }
    // argv[0] is also the path spawned; posix_spawn does not search PATH.
    std::vector<std::string> argv_texts = {program.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts = MergedEnvironment(options);
    auto argv = Pointers(argv_texts);
    auto envp = Pointers(env_texts);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno; on failure pid_ stays -1.
    if (ready && posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        pid_ = pid;
        // pidfd_open is reached through syscall; a failed call returns -1.
        pidfd_.Reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    }
    posix_spawn_file_actions_destroy(&actions);
    in_ = std::move(in.write);
    out_ = std::move(out.read);
    err_ = std::move(err.read);
}

// Killing and reaping here means no child outlives the test, whatever path it took.
ChildProcess::~ChildProcess() {
    Kill();
}

// output_ keeps everything read, and unread_ marks what was handed out. Example: output_ "ab\ncd"
// and unread_ 0 give "ab" and unread_ 3; the next call finds no newline and reads more. Text after
// the last newline at end of output is only seen through Output().
std::optional<std::string> ChildProcess::ReadLine(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const auto newline = output_.find('\n', unread_);
        if (newline != std::string::npos) {
            std::string line = output_.substr(unread_, newline - unread_);
            unread_ = newline + 1;
            return line;
        }
        if (!out_.Valid() || !WaitReadable(out_.Get(), MillisecondsLeft(deadline))) {
            return std::nullopt;
        }
        // At end of file out_ is reset, so the next pass returns nothing.
        if (!ReadSome(out_.Get(), output_)) {
            out_.Reset();
        }
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // One deadline covers every line read, so the total wait stays within `timeout_ms`.
    while (auto line = ReadLine(MillisecondsLeft(deadline))) {
        if (line->find(text) != std::string::npos) {
            return line;
        }
    }
    return std::nullopt;
}

bool ChildProcess::WriteLine(const std::string& line) {
    // A single write: a short write counts as failure, and with SIGPIPE ignored, a closed pipe
    // also returns false.
    const std::string text = line + "\n";
    return in_.Valid() &&
           write(in_.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string ChildProcess::Command(const std::string& line, int timeout_ms) {
    if (!WriteLine(line)) {
        return "(not sent)";
    }
    return ReadLine(timeout_ms).value_or("(no answer)");
}

void ChildProcess::Signal(int signal) {
    // After Wait reaped the child its pid may belong to another process, so no signal is sent once
    // exit_code_ is set.
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, signal);
    }
}

// Polls /proc/PID/status and tests bit signal-1 of the hexadecimal SigBlk mask. Example: SIGTERM
// (15) is bit 14, mask 0x4000.
bool ChildProcess::WaitUntilBlocking(int signal, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0 && !exit_code_ && Clock::now() < deadline) {
        // Until its exec the child is still a copy of us, with every signal
        // blocked by the spawning code: only the program's own mask counts.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        bool is_program = false;
        while (std::getline(status, line)) {
            // rfind at position 0 tests for the prefix; substr(6) skips "Name:\t".
            if (line.rfind("Name:\t", 0) == 0) {
                is_program = line.substr(6) == name_;
            } else if (is_program && line.rfind("SigBlk:", 0) == 0 &&
                       ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0) {
                return true;
            }
        }
        // No descriptor tells of a changed signal mask: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A cached exit code is returned again; a child never started gives nothing.
std::optional<int> ChildProcess::Wait(int timeout_ms) {
    if (exit_code_ || pid_ <= 0) {
        return exit_code_;
    }
    // The pidfd turns readable when the child ends.
    if (pidfd_.Valid() && !WaitReadable(pidfd_.Get(), timeout_ms)) {
        return std::nullopt;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    // Example: a child ended by SIGKILL (9) gives 137.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_code_;
}

void ChildProcess::Kill() {
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, SIGKILL);
        // -1 makes poll wait with no limit.
        Wait(-1);
    }
}

std::string ChildProcess::ErrorOutput() {
    // A zero timeout reads only what is already in the pipe, so this never waits for the child.
    while (err_.Valid() && WaitReadable(err_.Get(), 0)) {
        if (!ReadSome(err_.Get(), errors_)) {
            err_.Reset();
        }
    }
    return errors_;
}

// Both pipes are drained together, so a child blocked writing one full pipe cannot stall while we
// read the other.
std::optional<int> ChildProcess::WaitDrained(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.Valid() || err_.Valid()) {
        // A reset descriptor is -1, which poll ignores, leaving its revents 0.
        pollfd entries[2] = {{out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}};
        const int ready = poll(entries, 2, MillisecondsLeft(deadline));
        if (ready == 0) {
            return std::nullopt;
        }
        if (ready < 0) {
            continue;  // EINTR
        }
        if (entries[0].revents != 0 && !ReadSome(out_.Get(), output_)) {
            out_.Reset();
        }
        if (entries[1].revents != 0 && !ReadSome(err_.Get(), errors_)) {
            err_.Reset();
        }
    }
    // The exit is waited for with whatever time remains.
    return Wait(MillisecondsLeft(deadline));
}

ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         ChildOptions options, int timeout_ms) {
    // /dev/null gives the child end of input at once instead of a pipe that nobody writes to.
    if (options.input_file.empty()) {
        options.input_file = "/dev/null";
    }
    // Standard error is captured unless it already goes to a file or to standard output.
    options.capture_errors = options.error_file.empty() && !options.errors_to_output;
    ChildProcess child(program, args, options);
    ProgramResult result;
    // When the run times out, the child is killed by the destructor as this function returns.
    result.exit_code = child.WaitDrained(timeout_ms).value_or(-1);
    result.out = child.Output();
    result.err = child.ErrorOutput();
    return result;
}

}  // namespace velt::test
