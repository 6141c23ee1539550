#pragma once

// Between the module-framework tests and their test module library: the
// module reports what its workers do through these hooks, which the test
// hands in with the library's one extra export.

#include <cstdint>

#include "modsdk/poll_timer.h"

class TestModuleHooks {
public:
    virtual ~TestModuleHooks() = default;
    // On the thread that called Initialize.
    virtual void WorkerMade(int32_t usage, int32_t device_id) = 0;
    // On the thread that called ProcessInput.
    virtual void Input(int32_t device_id, int32_t switch_number, int32_t direction) = 0;
    // On the worker's thread; may block.
    virtual void Polled(int32_t device_id) = 0;
    // On the thread that destroyed the worker, after its thread has ended.
    virtual void WorkerDestroyed(int32_t device_id) = 0;
};

// Hooks and timer for the workers made from now on; both stay the
// caller's and must outlive the library.
extern "C" typedef void (*VeltTestModuleAttachProc)(TestModuleHooks* hooks,
                                                    velt::modsdk::PollTimer* timer);
inline constexpr const char* kVeltTestModuleAttach = "VeltTestModuleAttach";
