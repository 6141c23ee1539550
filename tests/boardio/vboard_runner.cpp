/*
 * Runs velt-vboard as a child process whose standard input and output are two pipes, and talks to
 * it one line at a time. The constructor spawns the program and takes its first line as the
 * banner; Command writes a line and reads one answer through ReadLine, which keeps bytes past the
 * first line feed in buffered_ for the next call. The destructor sends quit and reaps the child
 * through WaitForExit, killing it if it has not ended within five seconds. WaitForDescriptors is
 * separate from the class: it polls a folder until enough board descriptor files appear.
 */
#include "vboard_runner.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <thread>

#include "test_support/temp_dir.h"

extern char** environ;

namespace velt::test {
namespace {

constexpr auto kPatience = std::chrono::seconds(5);

}  // namespace

VboardRunner::VboardRunner(const std::filesystem::path& folder, const std::vector<std::string>& boards) {
    int in[2], out[2];
    // With O_CLOEXEC on every pipe end, the child keeps only the copies that dup2 places on
    // standard input and output; if pipe2 fails, started_ stays false and pid_ stays -1.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    const std::string program = BuiltProgram("velt-vboard").string();
    std::vector<std::string> args = {program, "--dir", folder.string()};
    args.insert(args.end(), boards.begin(), boards.end());
    std::vector<char*> argv;
    for (auto& arg : args) {
        // arg.data() gives the non-const char pointers that argv needs; args must outlive the
        // posix_spawn call.
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so reads from from_child_ reach end of file once the
    // child exits.
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
    // Setting pid_ to -1 on a failed spawn keeps the destructor from sending quit or waiting; the
    // pipe ends are still closed there.
    if (spawned != 0) {
        pid_ = -1;
        return;
    }
    // Started is true only if a line starting with "velt-vboard:" arrives within five seconds.
    started_ = ReadLine(kPatience).starts_with("velt-vboard:");
}

VboardRunner::~VboardRunner() {
    if (pid_ > 0) {
        Command("quit");
        // -1 means the child is still running or waitpid failed; SIGKILL followed by a blocking
        // waitpid ends and reaps it.
        if (WaitForExit(kPatience) == -1) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    close(to_child_);
    close(from_child_);
}

std::string VboardRunner::Command(const std::string& line) {
    const std::string text = line + "\n";
    // A short or failed write gives an empty answer, the same as a timeout.
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return {};
    }
    return ReadLine(kPatience);
}

int VboardRunner::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG lets the loop check every 10 ms against the deadline; on exit pid_ becomes -1,
        // so a later call or the destructor does not wait again.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return status;
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string VboardRunner::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // A line already buffered is returned without reading.
        const auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{from_child_, POLLIN, 0};
        // poll waits only for the time left before the deadline; a timeout, a poll error and end
        // of file all give an empty string, which cannot be told apart from an empty answer line.
        if (left.count() <= 0 || poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            return {};
        }
        char chunk[256];
        const ssize_t n = read(from_child_, chunk, sizeof chunk);
        if (n <= 0) {
            return {};
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

bool WaitForDescriptors(const std::filesystem::path& folder, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t found = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            // Only names that end in ".board" and do not start with a dot are counted; an
            // unreadable folder counts zero and is tried again until the deadline.
            found += name.ends_with(".board") && name[0] != '.' ? 1 : 0;
        }
        if (found >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace velt::test
