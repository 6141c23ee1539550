/*
 * Gives every named object a file in the runtime folder and uses whole-file open-file-description
 * locks on it to track which handles hold it. ObjectFileName escapes bytes outside [A-Za-z0-9._-]
 * and shortens long results with a hash. JoinAsHolder first tries a write lock, which succeeds
 * only for a sole holder and lets the caller initialise the object. Otherwise it waits for a read
 * lock and checks again whether anyone else remains. Deadline turns a millisecond timeout into a
 * steady-clock end point for timed waits.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "named_objects_internal.h"
#include "platform/folders.h"

namespace velt::platform::named_internal {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr std::size_t kHashDigits = 16;

bool IsPlainByte(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
}

// FNV-1a, 64 bit: only has to tell long names apart, not resist attacks.
std::uint64_t NameHash(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

flock WholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;  // must be 0 for open-file-description locks
    return lock;
}

}  // namespace

std::string ErrnoText(int err) {
    char buffer[128];
    const char* text = strerror_r(err, buffer, sizeof buffer);
    return std::string(text) + " (errno " + std::to_string(err) + ")";
}

std::string ObjectFileName(std::string_view kind_prefix, std::string_view name) {
    std::string file(kind_prefix);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsPlainByte(byte)) {
            file.push_back(c);
        } else {
            file.push_back('%');
            // High nibble first, so a space (0x20) becomes "%20".
            file.push_back(kHexDigits[byte >> 4]);
            file.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    if (file.size() <= kMaxFileNameLength) {
        return file;
    }
    // With a 200-byte limit and 16 hash digits, keep is 183; adding '~' and the hash gives exactly
    // 200.
    std::size_t keep = kMaxFileNameLength - 1 - kHashDigits;
    // Never leave half of a %XX behind.
    if (file[keep - 1] == '%') {
        keep -= 1;
    } else if (file[keep - 2] == '%') {
        keep -= 2;
    }
    file.resize(keep);
    file.push_back('~');
    const std::uint64_t hash = NameHash(name);
    // Sixteen 4-bit steps from shift 60 down to 0 write all 64 hash bits, most significant first.
    for (int shift = 60; shift >= 0; shift -= 4) {
        file.push_back(kHexDigits[(hash >> shift) & 0x0F]);
    }
    return file;
}

std::string ObjectPath(std::string_view kind_prefix, std::string_view name, std::string* error) {
    FolderResult folder = RuntimeFolder();
    if (!folder.ok()) {
        SetError(error, folder.error);
        return {};
    }
    return folder.path + "/" + ObjectFileName(kind_prefix, name);
}

LockResult SetHolderLock(int fd, short type, bool wait) {
    flock lock = WholeFile(type);
    for (;;) {
        // Without wait, F_OFD_SETLK fails at once on a conflict; with wait, F_OFD_SETLKW blocks
        // until the lock is granted.
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) {
            return LockResult::kTaken;
        }
        if (errno == EINTR) {
            continue;
        }
        // EAGAIN and EACCES mean a conflicting lock exists; when waiting, any error is a real
        // failure.
        return (!wait && (errno == EAGAIN || errno == EACCES)) ? LockResult::kBusy
                                                               : LockResult::kFailed;
    }
}

HolderProbe ProbeOtherHolders(int fd) {
    flock probe = WholeFile(F_WRLCK);
    // A lock this same descriptor holds never conflicts with itself, so only other handles' locks
    // are reported.
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) {
        return HolderProbe::kFailed;
    }
    return probe.l_type != F_UNLCK ? HolderProbe::kHeld : HolderProbe::kFree;
}

JoinResult JoinAsHolder(int fd, const std::function<int()>& init_fresh) {
    for (;;) {
        // The write lock is granted only when no other open file description holds any lock on the
        // file.
        const LockResult sole = SetHolderLock(fd, F_WRLCK, false);
        if (sole == LockResult::kFailed) {
            return JoinResult{false, false, errno};
        }
        if (sole == LockResult::kTaken) {
            const int err = init_fresh ? init_fresh() : 0;
            // Converting our write lock to a read lock never waits.
            const LockResult shared =
                err == 0 ? SetHolderLock(fd, F_RDLCK, false) : LockResult::kFailed;
            if (err != 0 || shared != LockResult::kTaken) {
                const int cause = err != 0 ? err : errno;
                // Dropping the lock keeps a failed joiner from counting as a holder.
                SetHolderLock(fd, F_UNLCK, false);
                return JoinResult{false, false, cause};
            }
            return JoinResult{true, true, 0};
        }
        // Somebody holds it. A creator keeps its write lock only while it
        // sets the object up, so this wait is short.
        if (SetHolderLock(fd, F_RDLCK, true) != LockResult::kTaken) {
            return JoinResult{false, false, errno};
        }
        // The read lock may have been granted because the creator left, so only another remaining
        // lock proves the object is held.
        const HolderProbe others = ProbeOtherHolders(fd);
        if (others == HolderProbe::kFailed) {
            const int cause = errno;
            SetHolderLock(fd, F_UNLCK, false);
            return JoinResult{false, false, cause};
        }
        if (others == HolderProbe::kHeld) {
            return JoinResult{true, false, 0};
        }
        // The holder left between the two steps: we are alone, so the object
        // is ours to make fresh. The next write lock upgrades our read lock.
    }
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

// infinite_ is declared before end_, so it is already set when end_ is computed; a negative
// timeout adds 0 ms.
Deadline::Deadline(int timeout_ms)
    : infinite_(timeout_ms < 0),
      end_(std::chrono::steady_clock::now() +
           std::chrono::milliseconds(infinite_ ? 0 : timeout_ms)) {}

bool Deadline::Expired() const {
    return !infinite_ && std::chrono::steady_clock::now() >= end_;
}

int Deadline::RemainingMs() const {
    if (infinite_) {
        return -1;
    }
    const auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    // Rounding up keeps a wait from ending before the deadline; for example, 0.4 ms left gives 1,
    // not 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace velt::platform::named_internal
