#pragma once

// A lock on one byte of a file that stands for a thing outside our runtime
// folder (a device node, a board's descriptor file), so that it holds
// between processes whatever their environment says. Locks are owned by the
// open file: an exclusive one excludes every other holder, this process's
// included. A lock goes with its holder, also when the holder is killed.
// Different bytes of one file are independent locks.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace velt::platform {

class FileLock {
public:
    enum class Mode { kExclusive, kShared };
    enum class Outcome { kTaken, kHeldElsewhere, kUnavailable };

    ~FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock on byte `slot` of `path` without waiting; null unless
    // `*outcome` is kTaken. kUnavailable: the file cannot be opened for
    // reading and writing, or is no regular file or character device.
    static std::unique_ptr<FileLock> TryTake(const std::string& path, Outcome* outcome,
                                             Mode mode = Mode::kExclusive, int slot = 0);
    // Whether some other open file holds a lock of either mode on byte
    // `slot`; nullopt when the file cannot be looked at. Takes nothing.
    static std::optional<bool> IsHeld(const std::string& path, int slot = 0);

private:
    explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace velt::platform
