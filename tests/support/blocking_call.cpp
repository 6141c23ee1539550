#include "test_support/blocking_call.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

namespace velt::test {
namespace {

// The state letter of /proc/self/task/TID/stat ('R' runs, 'S' and 'D' sleep).
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const auto paren = text.rfind(')');
    return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
}

}  // namespace

pid_t ThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool WaitUntilBlocked(pid_t tid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const char state = ThreadState(tid);
        if (state == 'S' || state == 'D') {
            return true;
        }
        // No descriptor tells of another thread going to sleep: look again soon.
        if (state == '?' || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace velt::test
