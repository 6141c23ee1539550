// Open-file-description locks: owned by the open file, not the process, so
// two holders in one process exclude each other as well, and a test for a
// holder (F_OFD_GETLK) takes nothing.

#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velt::platform {
namespace {

int OpenLockable(const std::string& path, int access) {
    const int fd = open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        close(fd);
        return -1;
    }
    return fd;
}

struct flock Slot(short type, int slot) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = slot;
    range.l_len = 1;
    return range;
}

}  // namespace

FileLock::~FileLock() { close(fd_); }

std::unique_ptr<FileLock> FileLock::TryTake(const std::string& path, Outcome* outcome, Mode mode,
                                            int slot) {
    *outcome = Outcome::kUnavailable;
    const int fd = OpenLockable(path, O_RDWR);
    if (fd < 0) {
        return nullptr;
    }
    struct flock range = Slot(mode == Mode::kExclusive ? F_WRLCK : F_RDLCK, slot);
    if (fcntl(fd, F_OFD_SETLK, &range) != 0) {
        const int error = errno;
        close(fd);
        if (error == EAGAIN || error == EACCES) {
            *outcome = Outcome::kHeldElsewhere;
        }
        return nullptr;
    }
    *outcome = Outcome::kTaken;
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

std::optional<bool> FileLock::IsHeld(const std::string& path, int slot) {
    const int fd = OpenLockable(path, O_RDONLY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct flock range = Slot(F_WRLCK, slot);
    const bool looked = fcntl(fd, F_OFD_GETLK, &range) == 0;
    close(fd);
    if (!looked) {
        return std::nullopt;
    }
    return range.l_type != F_UNLCK;
}

}  // namespace velt::platform
