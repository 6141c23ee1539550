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

// The mutex file opened for a holder that may create it; none with `error` set.
UniqueFd OpenForCreate(std::string_view name, std::string* error) {
    const std::string path = named_internal::ObjectPath(kPrefix, name, error);
    if (path.empty()) {
        return UniqueFd();
    }
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) {
        named_internal::SetError(error, "cannot open named mutex file " + path + ": " +
                                            named_internal::ErrnoText(errno));
    }
    return fd;
}

// The mutex file when it is there; none otherwise. Never creates it.
UniqueFd OpenExisting(std::string_view name) {
    const std::string path = named_internal::ObjectPath(kPrefix, name, nullptr);
    if (path.empty()) {
        return UniqueFd();
    }
    return UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

}  // namespace

NamedMutex::NamedMutex(std::string name, UniqueFd fd)
    : name_(std::move(name)), fd_(std::move(fd)) {}

// Closing drops both the holder lock and any ownership.
NamedMutex::~NamedMutex() = default;

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* existed_before,
                                               std::string* error) {
    named_internal::SetError(error, {});
    UniqueFd fd = OpenForCreate(name, error);
    if (!fd.Valid()) {
        return nullptr;
    }
    const named_internal::JoinResult joined = named_internal::JoinAsHolder(fd.Get(), {});
    if (!joined.ok) {
        named_internal::SetError(error, "cannot lock named mutex \"" + std::string(name) +
                                            "\": " + named_internal::ErrnoText(joined.err));
        return nullptr;
    }
    if (existed_before != nullptr) {
        *existed_before = !joined.fresh;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::string(name), std::move(fd)));
}

std::unique_ptr<NamedMutex> NamedMutex::CreateNew(std::string_view name, std::string* error) {
    named_internal::SetError(error, {});
    UniqueFd fd = OpenForCreate(name, error);
    if (!fd.Valid()) {
        return nullptr;
    }
    // The write lock is granted only when no handle exists anywhere, and it
    // is granted to one descriptor at a time: that makes create-if-absent
    // atomic between processes.
    const LockResult sole = named_internal::SetHolderLock(fd.Get(), F_WRLCK, false);
    if (sole == LockResult::kTaken &&
        named_internal::SetHolderLock(fd.Get(), F_RDLCK, false) == LockResult::kTaken) {
        return std::unique_ptr<NamedMutex>(new NamedMutex(std::string(name), std::move(fd)));
    }
    if (sole != LockResult::kBusy) {
        named_internal::SetError(error, "cannot lock named mutex \"" + std::string(name) +
                                            "\": " + named_internal::ErrnoText(errno));
    }
    return nullptr;
}

std::unique_ptr<NamedMutex> NamedMutex::Open(std::string_view name) {
    UniqueFd fd = OpenExisting(name);
    if (!fd.Valid()) {
        return nullptr;
    }
    // Join only a held mutex. The last holder may leave between the look and
    // our lock, so look again once we hold ours: alone means it had gone.
    bool held = named_internal::ProbeOtherHolders(fd.Get()) == HolderProbe::kHeld &&
                named_internal::SetHolderLock(fd.Get(), F_RDLCK, true) == LockResult::kTaken &&
                named_internal::ProbeOtherHolders(fd.Get()) == HolderProbe::kHeld;
    if (!held) {
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(std::string(name), std::move(fd)));
}

bool NamedMutex::Exists(std::string_view name) {
    const UniqueFd fd = OpenExisting(name);
    if (!fd.Valid()) {
        return false;
    }
    return named_internal::ProbeOtherHolders(fd.Get()) == HolderProbe::kHeld;
}

bool NamedMutex::TryLock() {
    if (!owned_ && flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) {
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
        while (flock(fd_.Get(), LOCK_EX) != 0) {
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
        flock(fd_.Get(), LOCK_UN);
        owned_ = false;
    }
}

}  // namespace velt::platform
