/*
 * Sends one command line to a running emulator's control socket and prints the first line it
 * answers. SendLine writes the line and its newline in full, and ReceiveLine gathers bytes until a
 * newline arrives. RunControlClient ties the two together and turns every failure into a message
 * on standard error and exit code 1.
 */
#include "ctl_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "unix_socket.h"

namespace velt::vboard {

namespace {

// An emulator answers at once; this only keeps a wedged one from hanging us.
constexpr int kAnswerTimeoutMs = 10000;

// Loops because send may take only part of the text. MSG_NOSIGNAL makes a closed peer give an
// error rather than a SIGPIPE that would end the client. EINTR retries; any other failure or a
// zero write gives false.
bool SendLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The first line the emulator sends; empty when it sends none in time.
std::string ReceiveLine(int fd) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // The timeout counts for each wait, not for the whole answer. A timeout or a poll failure
        // gives the empty answer, which the caller reports as no answer.
        if (poll(&entry, 1, kAnswerTimeoutMs) <= 0) {
            return "";
        }
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return "";
        }
        answer.append(buffer, static_cast<std::size_t>(n));
        // Anything after the first newline is dropped, since one line in gets one line out.
        const std::size_t newline = answer.find('\n');
        if (newline != std::string::npos) {
            return answer.substr(0, newline);
        }
    }
}

}  // namespace

int RunControlClient(const std::string& socket_path, const std::string& line) {
    // A newline inside the command would make the emulator answer two lines, while only the first
    // answer is read.
    if (line.find('\n') != std::string::npos) {
        std::fprintf(stderr, "velt-vboard ctl: a command is one line\n");
        return 1;
    }
    const platform::UniqueFd fd = ConnectUnix(socket_path, SOCK_STREAM);
    if (!fd.Valid()) {
        // Saved at once, because the calls below may change errno before it is printed.
        const int error = errno;
        const std::size_t slash = socket_path.rfind('/');
        // The folder is everything before the last slash ("dir/control.sock" gives "dir"); a bare
        // file name gives ".".
        const std::string folder = slash == std::string::npos ? "." : socket_path.substr(0, slash);
        std::fprintf(stderr,
                     "velt-vboard ctl: no velt-vboard answers at %s: %s\n"
                     "velt-vboard ctl: no emulator runs with the board folder %s; give the "
                     "folder of the one that runs with --dir DIR or VELT_CDU_VBOARD_DIR\n",
                     socket_path.c_str(), std::strerror(error), folder.c_str());
        return 1;
    }
    if (!SendLine(fd.Get(), line)) {
        std::fprintf(stderr, "velt-vboard ctl: cannot send to %s: %s\n", socket_path.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const std::string answer = ReceiveLine(fd.Get());
    if (answer.empty()) {
        std::fprintf(stderr, "velt-vboard ctl: no answer from %s\n", socket_path.c_str());
        return 1;
    }
    std::printf("%s\n", answer.c_str());
    // The answer is not empty here, so front() is defined. "ok" and a state (JSON beginning with
    // '{') give 0; an "error: ..." answer gives 1.
    return answer == "ok" || answer.front() == '{' ? 0 : 1;
}

}  // namespace velt::vboard
