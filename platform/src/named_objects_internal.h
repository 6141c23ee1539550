#pragma once

// Shared by the named object files: where an object's file lives, the
// open-file-description locks that say who holds it, and deadlines.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace velt::platform::named_internal {

inline constexpr std::size_t kMaxFileNameLength = 200;

// "Text (errno N)".
std::string ErrnoText(int err);

// kind_prefix + name with every byte outside [A-Za-z0-9._-] written %XX; a
// result longer than kMaxFileNameLength is cut and ends in "~" and a hash of
// the whole name ('~' never survives escaping, so no plain name meets it).
std::string ObjectFileName(std::string_view kind_prefix, std::string_view name);

// The object's path in the runtime folder; empty with `error` set when the
// runtime folder is refused.
std::string ObjectPath(std::string_view kind_prefix, std::string_view name, std::string* error);

enum class LockResult { kTaken, kBusy, kFailed };

// Whole-file open-file-description lock; `wait` blocks (EINTR restarts).
LockResult SetHolderLock(int fd, short type, bool wait);

enum class HolderProbe { kHeld, kFree, kFailed };

// kHeld when a lock of another open file description conflicts with a write
// lock, i.e. some other handle holds the object. Takes nothing.
HolderProbe ProbeOtherHolders(int fd);

struct JoinResult {
    bool ok = false;
    bool fresh = false;  // nobody held the object before us
    int err = 0;         // errno when !ok
};

// Makes `fd` a holder of its object (a read lock kept for the handle's
// life). When nobody else held it, `init_fresh` (may be empty) runs while
// the write lock keeps every other holder out; it answers 0 or an errno.
JoinResult JoinAsHolder(int fd, const std::function<int()>& init_fresh);

// Stores `text` in `error` when the caller asked for it.
void SetError(std::string* error, std::string text);

// A point in time a wait ends; kInfinite (any negative timeout) never ends.
class Deadline {
public:
    explicit Deadline(int timeout_ms);
    bool Infinite() const { return infinite_; }
    bool Expired() const;
    // Milliseconds left, rounded up, for poll(): -1 when infinite.
    int RemainingMs() const;

private:
    bool infinite_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace velt::platform::named_internal
