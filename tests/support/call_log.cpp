/*
 * Follows a log file that another process appends to. The whole text read so far is kept in text_,
 * and taken_ holds the offset past the last line TakeNext consumed. Refresh appends new bytes, and
 * it starts over when the file is replaced or shrinks. Lines, Calls and Count build on Refresh,
 * dropping an unfinished last line and each line's stamp. WaitUntil rechecks its condition after
 * each inotify event on the folder until the deadline.
 */
#include "test_support/call_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace velt::test {
namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    // Rounded up, so 0.3 ms left gives 1 and poll still waits rather than returning at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

CallLog::CallLog(std::filesystem::path path, Stamp stamp)
    : path_(std::move(path)), stamp_(stamp), watch_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    // The folder, not the file: the file may come later or be replaced.
    inotify_add_watch(watch_.Get(), path_.parent_path().c_str(),
                      IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
}

void CallLog::Refresh() {
    struct stat now {};
    struct stat open_one {};
    const bool exists = stat(path_.c_str(), &now) == 0;
    // The open file counts as the same while its inode matches and it is no shorter than the text
    // read. Otherwise the text and taken_ start again from zero.
    const bool same = exists && file_.Valid() && fstat(file_.Get(), &open_one) == 0 &&
                      open_one.st_ino == now.st_ino &&
                      static_cast<std::size_t>(now.st_size) >= text_.size();
    if (!same) {
        file_.Reset(exists ? open(path_.c_str(), O_RDONLY | O_CLOEXEC) : -1);
        text_.clear();
        taken_ = 0;
    }
    char chunk[4096];
    ssize_t got;
    while (file_.Valid() && (got = read(file_.Get(), chunk, sizeof(chunk))) > 0) {
        text_.append(chunk, static_cast<std::size_t>(got));
    }
}

std::string CallLog::Unstamped(const std::string& line) const {
    if (stamp_ == Stamp::kClockPrefix) {
        const auto space = line.find(' ');
        // Example: "12.5 Open" gives "Open" with a clock prefix, and "Open tid=7" gives "Open"
        // otherwise. A line with no " tid=" stays whole.
        return space == std::string::npos ? line : line.substr(space + 1);
    }
    return line.substr(0, line.find(" tid="));
}

std::vector<std::string> CallLog::Lines() {
    Refresh();
    // A line still being written is not a call yet.
    return SplitLines(text_.substr(0, text_.rfind('\n') + 1));
}

std::vector<std::string> CallLog::Calls() {
    std::vector<std::string> calls = Lines();
    std::transform(calls.begin(), calls.end(), calls.begin(),
                   [this](const std::string& line) { return Unstamped(line); });
    return calls;
}

int CallLog::Count(const std::string& call) {
    const auto calls = Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

bool CallLog::WaitUntil(const std::function<bool(const std::vector<std::string>&)>& done,
                        int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (done(Calls())) {
            return true;
        }
        pollfd entry{watch_.Get(), POLLIN, 0};
        // A timeout or a failed poll ends the wait with one last check.
        if (MillisecondsLeft(deadline) == 0 || poll(&entry, 1, MillisecondsLeft(deadline)) <= 0) {
            return done(Calls());
        }
        char events[4096];
        // Drains the nonblocking inotify queue so the next poll waits for new events; their
        // contents are not used.
        while (read(watch_.Get(), events, sizeof(events)) > 0) {
        }
    }
}

bool CallLog::WaitFor(const std::string& call, int times, int timeout_ms) {
    return WaitUntil(
        [&](const std::vector<std::string>& calls) {
            return std::count(calls.begin(), calls.end(), call) >= times;
        },
        timeout_ms);
}

std::optional<std::string> CallLog::TakeNext(const std::string& prefix, int timeout_ms) {
    std::optional<std::string> found;
    WaitUntil(
        [&](const std::vector<std::string>&) {
            // Relies on the Calls call just before it to have refreshed text_. Lines before the
            // match are consumed too, so each line is offered once per file.
            for (auto end = text_.find('\n', taken_); end != std::string::npos;
                 end = text_.find('\n', taken_)) {
                const std::string call = Unstamped(text_.substr(taken_, end - taken_));
                taken_ = end + 1;
                if (call.starts_with(prefix)) {
                    found = call;
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

void CallLog::TakeAll() {
    Refresh();
    // Marks every complete line as taken; an unfinished one stays for TakeNext.
    taken_ = text_.rfind('\n') + 1;
}

}  // namespace velt::test
