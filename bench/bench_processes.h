#pragma once

// Helpers for the benchmarks that run the real programs of the build
// (velt-vboard, velt-cdu --headless) as child processes in a private
// temporary folder. Header-only so bench/CMakeLists.txt's one-file-per-
// executable glob needs nothing more. Every child is killed and reaped by
// its destructor.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velt::bench {

namespace fs = std::filesystem;

inline double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The build folder: the benchmark runs from <build>/bin (or <build>/bench).
inline fs::path BuildFolder() {
    if (const char* dir = std::getenv("VELT_BENCH_BUILD_DIR")) {
        return dir;
    }
    fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
    for (fs::path p = here; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (fs::exists(p / "bin" / "velt-cdu")) {
            return p;
        }
    }
    return here.parent_path();
}

// A fresh folder under /tmp, mode 0700, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/velt-bench-XXXXXX";
        if (mkdtemp(pattern) != nullptr) {
            path_ = pattern;
            chmod(pattern, 0700);
        }
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Points this process (and so every child started later) at private
// runtime, settings and virtual board folders inside `root`.
struct PrivateEnvironment {
    fs::path runtime;
    fs::path config;
    fs::path vboards;
    explicit PrivateEnvironment(const fs::path& root)
        : runtime(root / "run"), config(root / "config"), vboards(root / "vboards") {
        fs::create_directories(runtime);
        fs::create_directories(config);
        fs::create_directories(vboards);
        chmod(runtime.c_str(), 0700);
        chmod(vboards.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("VELT_CDU_VBOARD_DIR", vboards.c_str(), 1);
    }
};

// A child process with standard output on a pipe and standard error in a file.
class Child {
public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const fs::path& stderr_file) {
        int in_pipe[2];
        int out_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            close(in_pipe[0]);
            close(in_pipe[1]);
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
            const int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0) {
                dup2(err, STDERR_FILENO);
            }
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

    bool WaitForLine(const std::string& text, int timeout_ms) {
        const double deadline = MonotonicSeconds() + timeout_ms / 1000.0;
        for (;;) {
            for (auto end = output_.find('\n', scanned_); end != std::string::npos;
                 end = output_.find('\n', scanned_)) {
                const bool found = output_.substr(scanned_, end - scanned_).find(text) != std::string::npos;
                scanned_ = end + 1;
                if (found) {
                    return true;
                }
            }
            const int left = static_cast<int>((deadline - MonotonicSeconds()) * 1000);
            if (left <= 0 || out_ < 0) {
                return false;
            }
            pollfd fd{out_, POLLIN, 0};
            if (poll(&fd, 1, left) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = read(out_, buffer, sizeof buffer);
            if (got <= 0) {
                close(out_);
                out_ = -1;
                continue;
            }
            output_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Sends `sig` and waits (up to `timeout_ms`) for the exit; true when reaped.
    bool Stop(int sig, int timeout_ms) {
        if (pid_ <= 0 || reaped_) {
            return reaped_;
        }
        kill(pid_, sig);
        const double deadline = MonotonicSeconds() + timeout_ms / 1000.0;
        while (MonotonicSeconds() < deadline) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                reaped_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string output_;
    std::size_t scanned_ = 0;
};

// utime + stime of a process in seconds, from /proc/PID/stat; -1 on failure.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(paren + 2));
    std::vector<std::string> values;
    std::string value;
    while (fields >> value) {
        values.push_back(value);
    }
    // Field 3 (state) is values[0]; utime is field 14, stime field 15.
    if (values.size() < 13) {
        return -1;
    }
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(values[11]) + std::stod(values[12])) / ticks;
}

// One connection to velt-vboard's control socket: one line in, one line out.
class Control {
public:
    explicit Control(const fs::path& socket_path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Control() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    bool ok() const { return fd_ >= 0; }

    bool Send(const std::string& line) {
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t sent = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }
    std::string ReadLine(int timeout_ms = 5000) {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, timeout_ms) <= 0) {
                return "(no answer)";
            }
            char chunk[4096];
            const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                return "(closed)";
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    std::string Ask(const std::string& line) {
        if (!Send(line)) {
            return "(send failed)";
        }
        return ReadLine();
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

// Boards for a run: alternately 331A and 3302, serials 0BE00001, 0BE00002, ...
inline std::vector<std::string> Serials(int count) {
    std::vector<std::string> serials;
    for (int i = 0; i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", 0x0BE00001u + static_cast<unsigned>(i));
        serials.push_back(text);
    }
    return serials;
}

inline std::vector<std::string> BoardArgs(const fs::path& dir, const std::vector<std::string>& serials) {
    std::vector<std::string> args{"--dir", dir.string()};
    for (std::size_t i = 0; i < serials.size(); ++i) {
        args.push_back(std::string(i % 2 == 0 ? "331A:" : "3302:") + serials[i]);
    }
    return args;
}

inline void SortedPercentiles(std::vector<double> values, double& median, double& p99, double& max) {
    if (values.empty()) {
        median = p99 = max = -1;
        return;
    }
    std::sort(values.begin(), values.end());
    median = values[values.size() / 2];
    // Nearest rank: the smallest value with at least 99 % at or below it.
    std::size_t rank = (values.size() * 99 + 99) / 100;
    p99 = values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
    max = values.back();
}

}  // namespace velt::bench
