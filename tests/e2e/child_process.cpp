/*
 * Starts a built program as a child with its standard input and output on pipes, then lets a test
 * read that output line by line, write lines to it, signal it, wait until it blocks a signal and
 * collect its exit code. WaitForLine appends everything it reads to output_ and keeps scanned_ at
 * the start of the first unexamined line, so each call resumes where the last one stopped while
 * Output() still returns the whole text. Once Wait has stored exit_code_, Signal and the
 * destructor leave the process alone; otherwise the destructor kills and reaps it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace velt::e2e {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    // The kernel's name of a process: its file name, cut to 15 characters.
    : name_(std::filesystem::path(program).filename().string().substr(0, 15)) {
    int in_pipe[2];
    int out_pipe[2];
    // Both pipes are close-on-exec, so the parent's ends do not pass into the program; the copies
    // dup2 makes on descriptors 0 and 1 lack that flag and survive execv. If a pipe cannot be
    // made, pid_ stays -1 and Started() is false.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        execv(program.c_str(), argv.data());
        // _exit rather than exit, so the forked copy runs none of the parent's exit handlers when
        // execv fails; 127 is the usual code for a program that could not be run.
        _exit(127);
    }
    // The parent closes the child's ends so that a read on out_ sees end of file once the child
    // has closed its output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
}

ChildProcess::~ChildProcess() {
    // A process already reaped by Wait is not signalled, since its pid may belong to another
    // process by then.
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) {
        close(in_);
    }
    if (out_ >= 0) {
        close(out_);
    }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::string& text, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Only complete lines are examined; a partial last line stays in output_ until its newline
        // comes. Lines that do not match are consumed too, so a later call never sees them again.
        for (auto end = output_.find('\n', scanned_); end != std::string::npos;
             end = output_.find('\n', scanned_)) {
            std::string line = output_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.find(text) != std::string::npos) {
                return line;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // out_ below zero means end of output was seen, so once the buffered lines are used up no
        // matching line can come.
        if (left <= 0 || out_ < 0) {
            return std::nullopt;
        }
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(left)) <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = read(out_, buffer, sizeof(buffer));
        // End of output or a read error closes the pipe; the loop scans the buffer once more, then
        // returns nothing.
        if (got <= 0) {
            close(out_);
            out_ = -1;
            continue;
        }
        output_.append(buffer, static_cast<std::size_t>(got));
    }
}

void ChildProcess::WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    if (in_ >= 0) {
        const ssize_t ignored = write(in_, text.data(), text.size());
        (void)ignored;
    }
}

void ChildProcess::Signal(int signal) {
    if (pid_ > 0 && !exit_code_) {
        kill(pid_, signal);
    }
}

bool ChildProcess::WaitUntilBlocking(int signal, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        // Until its exec the child is still a copy of us, with every signal
        // blocked by fork's caller: only the program's own mask counts.
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        bool is_program = false;
        while (std::getline(status, line)) {
            // is_program is set only when the Name line equals name_, which the constructor cut to
            // 15 characters to match. SigBlk is a hex mask in which bit n-1 stands for signal n:
            // for SIGTERM (15) that is bit 14, 0x4000.
            if (line.rfind("Name:\t", 0) == 0) {
                is_program = line.substr(6) == name_;
            } else if (is_program && line.rfind("SigBlk:", 0) == 0 &&
                       ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::optional<int> ChildProcess::Wait(int timeout_ms) {
    // A stored exit code is returned at once; a child that never started gives nothing.
    if (exit_code_ || pid_ <= 0) {
        return exit_code_;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // exit(0) gives 0; death by SIGKILL (9) gives 128 + 9 = 137.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace velt::e2e
