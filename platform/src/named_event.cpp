// A named event is a FIFO in the runtime folder that every handle keeps open
// read-write. Signalled = bytes in the pipe. A setter opens it write-only
// without blocking, which fails with ENXIO while no handle has it open, and
// the kernel discards the bytes when the last handle closes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "named_objects_internal.h"
#include "platform/named_objects.h"

namespace velt::platform {
namespace {

constexpr std::string_view kPrefix = "event.";
constexpr char kSignal = 1;

// True when the descriptor now holds a signal (pipe full counts: it is set).
bool WriteSignal(int fd) {
    for (;;) {
        if (write(fd, &kSignal, 1) == 1) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN;
    }
}

// Like WriteSignal, for a pipe whose readers may all close before we write.
// SIGPIPE would end the caller's process; it is blocked for this thread and
// a SIGPIPE of ours taken back before the old mask returns.
bool WriteSignalWithoutSigpipe(int fd) {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask);
    const bool written = WriteSignal(fd);
    if (!written && errno == EPIPE && !was_pending) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return written;
}

void Drain(int fd, bool* got_any) {
    char buffer[256];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            *got_any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return;
    }
}

bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    int n = 0;
    while ((n = poll(&entry, 1, 0)) < 0 && errno == EINTR) {
    }
    return n > 0 && (entry.revents & POLLIN) != 0;
}

}  // namespace

NamedEvent::NamedEvent(std::string name, UniqueFd fd, EventReset reset)
    : name_(std::move(name)), fd_(std::move(fd)), reset_(reset) {}

NamedEvent::~NamedEvent() = default;

std::unique_ptr<NamedEvent> NamedEvent::Create(std::string_view name, EventReset reset,
                                               bool initially_set, std::string* error) {
    named_internal::SetError(error, {});
    const std::string path = named_internal::ObjectPath(kPrefix, name, error);
    if (path.empty()) {
        return nullptr;
    }
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        named_internal::SetError(error, "cannot make named event FIFO " + path + ": " +
                                            named_internal::ErrnoText(errno));
        return nullptr;
    }
    // Joining an event that exists keeps its state, as the initial state
    // belongs to whoever made it.
    bool first_holder = false;
    {
        const UniqueFd probe(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
        first_holder = !probe.Valid() && errno == ENXIO;
    }
    UniqueFd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) {
        named_internal::SetError(error, "cannot open named event FIFO " + path + ": " +
                                            named_internal::ErrnoText(errno));
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        named_internal::SetError(error, "named event file " + path + " is not a FIFO");
        return nullptr;
    }
    if (initially_set && first_holder) {
        WriteSignal(fd.Get());
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::string(name), std::move(fd), reset));
}

bool NamedEvent::SetByName(std::string_view name) {
    const std::string path = named_internal::ObjectPath(kPrefix, name, nullptr);
    if (path.empty()) {
        return false;
    }
    // ENXIO: nobody has it open; ENOENT: it was never made.
    const UniqueFd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) {
        return false;
    }
    struct stat st {};
    return fstat(fd.Get(), &st) == 0 && S_ISFIFO(st.st_mode) && WriteSignalWithoutSigpipe(fd.Get());
}

void NamedEvent::Set() {
    WriteSignal(fd_.Get());
}

void NamedEvent::Reset() {
    bool ignored = false;
    Drain(fd_.Get(), &ignored);
}

bool NamedEvent::Wait(int timeout_ms) {
    return WaitForAny({this}, timeout_ms) == 0;
}

bool NamedEvent::Consume() {
    if (reset_ == EventReset::kManual) {
        return Readable(fd_.Get());
    }
    // Several Sets before a wait count as one; a waiter that finds the pipe
    // already drained lost the signal to another waiter.
    bool got_signal = false;
    Drain(fd_.Get(), &got_signal);
    return got_signal;
}

}  // namespace velt::platform
