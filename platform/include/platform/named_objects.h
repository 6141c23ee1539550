#pragma once

// Named objects shared between processes: mutexes, events and shared memory
// with the exists / does-not-exist semantics of system-wide named objects.
// A name may hold any characters; it never becomes a path by itself. An
// object exists while some live process holds a handle to it; a holder that
// dies (SIGKILL included) leaves nothing behind.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace velt::platform {

enum class EventReset { kManual, kAuto };

// Result of a wait.
inline constexpr int kWaitTimeout = -1;
inline constexpr int kWaitFailed = -2;
inline constexpr int kInfinite = -1;

// Something a thread can wait on, alone or with others (WaitForAny).
class Waitable {
public:
    virtual ~Waitable() = default;
    // A descriptor that polls readable while the object is signalled.
    virtual int WaitFd() const = 0;
    // Called when the descriptor polled readable: true when the wait is
    // satisfied (an auto-reset object resets itself here; false when another
    // waiter took the signal first).
    virtual bool Consume() = 0;
};

// Waits until one of `objects` is signalled: its index, kWaitTimeout or
// kWaitFailed. timeout_ms kInfinite waits without limit.
int WaitForAny(std::initializer_list<Waitable*> objects, int timeout_ms);

// A named mutex. Holding a handle makes the name exist; ownership (Lock) is
// separate and exclusive between handles in all processes.
class NamedMutex {
public:
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates the mutex or joins the one that exists. existed_before tells
    // which. Null with `error` set when the runtime folder cannot be used.
    static std::unique_ptr<NamedMutex> Create(std::string_view name, bool* existed_before = nullptr,
                                              std::string* error = nullptr);
    // Creates the mutex only when no process holds one of this name; null
    // otherwise (error left empty) or on failure (error set). Atomic: of
    // processes racing here at most one gets a handle.
    static std::unique_ptr<NamedMutex> CreateNew(std::string_view name,
                                                 std::string* error = nullptr);
    // Joins an existing mutex; null when none exists.
    static std::unique_ptr<NamedMutex> Open(std::string_view name);
    // True while some process holds a handle of this name.
    static bool Exists(std::string_view name);

    // Exclusive ownership between handles; timeout_ms kInfinite waits
    // without limit. True when owned. Ownership belongs to the handle, not
    // to a thread, and is not counted: one Unlock releases it.
    bool TryLock();
    bool Lock(int timeout_ms);
    void Unlock();

    const std::string& name() const { return name_; }

private:
    NamedMutex(std::string name, UniqueFd fd);
    std::string name_;
    UniqueFd fd_;
    bool owned_ = false;
};

// A named event. The handle that creates it can wait; any process can set
// it by name while a handle exists.
class NamedEvent : public Waitable {
public:
    ~NamedEvent() override;
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event or joins the one that exists.
    static std::unique_ptr<NamedEvent> Create(std::string_view name, EventReset reset,
                                              bool initially_set = false,
                                              std::string* error = nullptr);
    // Sets the event of that name; false when nobody holds it.
    static bool SetByName(std::string_view name);

    void Set();
    void Reset();
    // True when signalled within timeout_ms (kInfinite: no limit).
    bool Wait(int timeout_ms);

    int WaitFd() const override { return fd_.Get(); }
    bool Consume() override;

    const std::string& name() const { return name_; }

private:
    NamedEvent(std::string name, UniqueFd fd, EventReset reset);
    std::string name_;
    UniqueFd fd_;
    EventReset reset_;
};

// An unnamed event for threads of one process.
class Event : public Waitable {
public:
    explicit Event(EventReset reset, bool initially_set = false);
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool Wait(int timeout_ms);
    bool IsSet() const;

    int WaitFd() const override { return fd_.Get(); }
    bool Consume() override;

private:
    UniqueFd fd_;
    EventReset reset_;
};

// Named shared memory of a fixed size, zero-filled when it is first made.
class NamedSharedMemory {
public:
    ~NamedSharedMemory();
    NamedSharedMemory(const NamedSharedMemory&) = delete;
    NamedSharedMemory& operator=(const NamedSharedMemory&) = delete;

    // Creates the block or joins the one a live process holds;
    // existed_before tells which (another holder was alive).
    static std::unique_ptr<NamedSharedMemory> Create(std::string_view name, std::size_t size,
                                                     bool* existed_before,
                                                     std::string* error = nullptr);

    void* data() { return data_; }
    const void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    NamedSharedMemory(UniqueFd fd, void* data, std::size_t size);
    UniqueFd fd_;
    void* data_;
    std::size_t size_;
};

}  // namespace velt::platform
