// A small module library for the framework tests: three usages, one worker
// per device, and every worker event reported to the test's hooks.
#include <memory>

#include "modsdk/module_exports.h"
#include "modsdk/package_device_app.h"
#include "modsdk/package_worker.h"
#include "test_module_hooks.h"

namespace {

// Set by VeltTestModuleAttach. Each hook call checks it for null, so workers made before attaching
// report nothing.
TestModuleHooks* g_hooks = nullptr;

class TestWorker : public CPackageWorker {
public:
    // Reports before the thread starts, so "made" is recorded before any poll.
    TestWorker(int32_t usage, int32_t device_id) : CPackageWorker(usage, device_id) {
        if (g_hooks != nullptr) g_hooks->WorkerMade(usage, device_id);
        EnableThread(1, 0);
    }
    // Stops the thread before reporting, so WorkerDestroyed comes after the worker's thread has
    // ended.
    ~TestWorker() override {
        EnableThread(0, 0);
        if (g_hooks != nullptr) g_hooks->WorkerDestroyed(device_id());
    }

    void ProcessInput(int32_t device_id, int32_t switch_number, int32_t direction) {
        if (g_hooks != nullptr) g_hooks->Input(device_id, switch_number, direction);
    }

protected:
    void Poll(int32_t /*argument*/) override {
        if (g_hooks != nullptr) g_hooks->Polled(device_id());
    }
};

class CTestModuleApp : public CPackageDeviceApp<TestWorker> {
public:
    CTestModuleApp() : CPackageDeviceApp("VELT Test Module", {"Left", "Right", "Center"}) {}

protected:
    std::unique_ptr<TestWorker> CreateWorker(int32_t usage, int32_t device_id) override {
        return std::make_unique<TestWorker>(usage, device_id);
    }
};

// The single application object that the exports defined below forward to.
CTestModuleApp theApp;

}  // namespace

VELT_DEFINE_MODULE_EXPORTS(theApp);

// Exported with default visibility so the test can look it up by name. A null timer clears the
// module's poll timer.
extern "C" __attribute__((visibility("default"))) void VeltTestModuleAttach(
    TestModuleHooks* hooks, velt::modsdk::PollTimer* timer) {
    g_hooks = hooks;
    // The timer stays the test's: shared without ownership.
    velt::modsdk::SetPollTimer(timer != nullptr ? std::shared_ptr<velt::modsdk::PollTimer>(
                                                      timer, [](velt::modsdk::PollTimer*) {})
                                                : nullptr);
}
