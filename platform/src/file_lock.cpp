// Open-file-description locks: owned by the open file, not the process, so
// two holders in one process exclude each other as well, and a test for a
// holder (F_OFD_GETLK) takes nothing.

#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velt::platform {
namespace {

// O_NONBLOCK keeps the open itself from waiting; after fstat only regular files and character
// devices pass, and anything else, including a FIFO, gives an invalid descriptor.
UniqueFd OpenLockable(const std::string& path, int access) {
    UniqueFd fd(open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (!fd.Valid() || fstat(fd.Get(), &info) != 0 ||
        !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        return UniqueFd();
    }
    return fd;
}

// One byte at offset `slot`, so different slots of one file lock independently; slot 3, for
// example, covers byte 3 only.
struct flock Slot(short type, int slot) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = slot;
    range.l_len = 1;
    return range;
}

}  // namespace

std::unique_ptr<FileLock> FileLock::TryTake(const std::string& path, Outcome* outcome, Mode mode,
                                            int slot) {
    *outcome = Outcome::kUnavailable;
    UniqueFd fd = OpenLockable(path, O_RDWR);
    if (!fd.Valid()) {
        return nullptr;
    }
    struct flock range = Slot(mode == Mode::kExclusive ? F_WRLCK : F_RDLCK, slot);
    if (fcntl(fd.Get(), F_OFD_SETLK, &range) != 0) {
        const int error = errno;
        if (error == EAGAIN || error == EACCES) {
            *outcome = Outcome::kHeldElsewhere;
        }
        return nullptr;
    }
    *outcome = Outcome::kTaken;
    return std::unique_ptr<FileLock>(new FileLock(std::move(fd)));
}

std::optional<bool> FileLock::IsHeld(const std::string& path, int slot) {
    const UniqueFd fd = OpenLockable(path, O_RDONLY);
    if (!fd.Valid()) {
        return std::nullopt;
    }
    // Asking about a write lock makes any holder, shared or exclusive, conflict; l_type comes back
    // F_UNLCK only when nothing conflicts, and since the descriptor is new, locks this process
    // holds elsewhere count too.
    struct flock range = Slot(F_WRLCK, slot);
    const bool looked = fcntl(fd.Get(), F_OFD_GETLK, &range) == 0;
    if (!looked) {
        return std::nullopt;
    }
    return range.l_type != F_UNLCK;
}

}  // namespace velt::platform
