#pragma once

// An exclusive lock on a file that stands for a thing outside our runtime
// folder (a device node, a board's descriptor file), so that it keeps
// processes apart whatever their environment says. Exclusive between open
// files in all processes, this one's included; it goes with its holder, also
// when the holder is killed.

#include <memory>
#include <optional>
#include <string>

namespace velt::platform {

class FileLock {
public:
    enum class Outcome { kTaken, kHeldElsewhere, kUnavailable };

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on `path` without waiting; null unless `*outcome` is
    // kTaken. kUnavailable: the file cannot be opened for writing, or is no
    // regular file or character device.
    static std::unique_ptr<FileLock> TryTake(const std::string& path, Outcome* outcome);
    // Whether some open file holds the lock on `path`; nullopt when the file
    // cannot be looked at. Takes nothing.
    static std::optional<bool> IsHeld(const std::string& path);

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace velt::platform
