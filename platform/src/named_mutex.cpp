// A named mutex is a file in the runtime folder. Every handle keeps an
// open-file-description read lock on it, so the name exists exactly while a
// live process has a handle; the kernel drops the lock when a holder dies.
// Ownership is a flock() on the same descriptor, independent of those locks.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "named_objects_internal.h"
#include "platform/named_objects.h"

namespace velt::platform {
namespace {

using named_internal::HolderProbe;
using named_internal::LockResult;

constexpr std::string_view kPrefix = "mutex.";
// How often a finite Lock looks again; flock has no timed wait.
constexpr auto kLockRetryPause = std::chrono::milliseconds(2);

// The mutex file opened for a holder that may create it; -1 with `error` set.
int OpenForCreate(std::string_view name, std::string* error) {
    const std::string path = named_internal::ObjectPath(kPrefix, name, error);
    if (path.empty()) {
        return -1;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        named_internal::SetError(
            error, "cannot open named mutex file " + path + ": " + named_internal::ErrnoText(errno));
    }
    return fd;
}

// The mutex file when it is there; -1 otherwise. Never creates it.
int OpenExisting(std::string_view name) {
    const std::string path = named_internal::ObjectPath(kPrefix, name, nullptr);
    if (path.empty()) {
        return -1;
    }
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

}  // namespace

NamedMutex::NamedMutex(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

NamedMutex::~NamedMutex() {
    // Closing drops both the holder lock and any ownership.
    close(fd_);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* existed_before,
                                               std::string* error) {
    named_internal::SetError(error, {});
    const int fd = OpenForCreate(name, error);
    if (fd < 0) {
        return nullptr;
    }
    const named_internal::JoinResult joined = named_internal::JoinAsHolder(fd, {});
    if (!joined.ok) {
        named_internal::SetError(error, "cannot lock named mutex \"" + std::string(name) +
                                            "\": " + named_internal::ErrnoText(joined.err));
        close(fd);
        return nullptr;
    }
    if (existed_before != nullptr) {
        *existed_before = !joined.fresh;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::string(name), fd));
}

std::unique_ptr<NamedMutex> NamedMutex::CreateNew(std::string_view name, std::string* error) {
    named_internal::SetError(error, {});
    const int fd = OpenForCreate(name, error);
    if (fd < 0) {
        return nullptr;
    }
    // The write lock is granted only when no handle exists anywhere, and it
    // is granted to one descriptor at a time: that makes create-if-absent
    // atomic between processes.
    const LockResult sole = named_internal::SetHolderLock(fd, F_WRLCK, false);
    if (sole == LockResult::kTaken &&
        named_internal::SetHolderLock(fd, F_RDLCK, false) == LockResult::kTaken) {
        return std::unique_ptr<NamedMutex>(new NamedMutex(std::string(name), fd));
    }
    if (sole != LockResult::kBusy) {
        named_internal::SetError(error, "cannot lock named mutex \"" + std::string(name) +
                                            "\": " + named_internal::ErrnoText(errno));
    }
    close(fd);
    return nullptr;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
    const int fd = OpenExisting(name);
    if (fd < 0) {
        return nullptr;
    }
    // Join only a held mutex. The last holder may leave between the look and
    // our lock, so look again once we hold ours: alone means it had gone.
    bool held = named_internal::ProbeOtherHolders(fd) == HolderProbe::kHeld &&
                named_internal::SetHolderLock(fd, F_RDLCK, true) == LockResult::kTaken &&
                named_internal::ProbeOtherHolders(fd) == HolderProbe::kHeld;
    if (!held) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::string(name), fd));
}

bool NamedMutex::Exists(std::string_view name) {
    const int fd = OpenExisting(name);
    if (fd < 0) {
        return false;
    }
    const bool held = named_internal::ProbeOtherHolders(fd) == HolderProbe::kHeld;
    close(fd);
    return held;
}

bool NamedMutex::TryLock() {
    if (!owned_ && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        owned_ = true;
    }
    return owned_;
}

bool NamedMutex::Lock(int timeout_ms) {
    if (owned_) {
        return true;
    }
    const named_internal::Deadline deadline(timeout_ms);
    if (deadline.Infinite()) {
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        owned_ = true;
        return true;
    }
    while (!TryLock()) {
        if (deadline.Expired()) {
            return false;
        }
        const auto left = std::chrono::milliseconds(deadline.RemainingMs());
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kLockRetryPause, left));
    }
    return true;
}

void NamedMutex::Unlock() {
    if (owned_) {
        flock(fd_, LOCK_UN);
        owned_ = false;
    }
}

}  // namespace velt::platform
