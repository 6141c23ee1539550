// The framework as the controller meets it: a module library loaded at run
// time and reached only through its exports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/module_interface.h"
#include "fake_controller.h"
#include "manual_poll_timer.h"
#include "platform/dynamic_library.h"
#include "platform/message_windows.h"
#include "test_module_hooks.h"
#include "test_support/sync.h"

namespace {

using velt::platform::DynamicLibrary;
using velt::test::ManualPollTimer;
using velt::test::Notification;

// The library file passed to DynamicLibrary::Load and IsLibraryLoaded, taken from the
// VELT_TEST_MODULE macro.
const std::string kTestModule = VELT_TEST_MODULE;

// Records what the module's workers do; the poll of one device can be held.
class RecordingHooks : public TestModuleHooks {
public:
    // Events are strings so that a whole sequence compares in one EXPECT_EQ. Ids print in decimal,
    // so device 0x10 appears as 16.
    void WorkerMade(int32_t usage, int32_t device_id) override {
        Record("made " + std::to_string(usage) + " " + std::to_string(device_id));
    }
    void Input(int32_t device_id, int32_t switch_number, int32_t direction) override {
        Record("input " + std::to_string(device_id) + " " + std::to_string(switch_number) + " " +
               std::to_string(direction));
    }
    // Only the held device blocks. It signals that it is inside Poll, waits for the test's
    // release, runs after_release_, and only then records, so "poll returned" marks the end of
    // that poll. Polls of other devices record nothing.
    void Polled(int32_t device_id) override {
        if (device_id != held_device_) return;
        in_held_poll_.Notify();
        release_held_poll_.WaitFor();
        if (after_release_) after_release_();
        Record("poll returned " + std::to_string(device_id));
    }
    void WorkerDestroyed(int32_t device_id) override {
        Record("destroyed " + std::to_string(device_id));
    }

    // Returns a copy under the lock, because workers record from their own threads.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Set before the device's worker is made.
    int32_t held_device_ = 0;
    // Set by the held poll once it is inside Polled; the test waits on it before freeing the
    // library.
    Notification in_held_poll_;
    Notification release_held_poll_;
    // Runs on the worker's thread after the release and before the poll records its return.
    std::function<void()> after_release_;

private:
    void Record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;  // guards events_
    std::vector<std::string> events_;
};

// Each test loads the library afresh in SetUp; it is unloaded when library_ is reset or the
// fixture is destroyed.
class ModuleLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        library_ = DynamicLibrary::Load(kTestModule, &error);
        // A fatal assertion in SetUp only returns from SetUp; gtest then skips the test body.
        ASSERT_NE(library_, nullptr) << error;
        get_module_usage_ = Export<GetModuleUsageProc>("GetModuleUsage");
        get_module_name_ = Export<GetModuleNameProc>("GetModuleName");
        initialize_ = Export<InitializeProc>("Initialize");
        process_input_ = Export<ProcessInputProc>("ProcessInput");
        uninitialize_ = Export<UninitializeProc>("Uninitialize");
        const auto attach = Export<VeltTestModuleAttachProc>(kVeltTestModuleAttach);
        // Export reports a missing symbol with a non-fatal EXPECT, so this check stops SetUp
        // before a null attach is called.
        ASSERT_FALSE(HasFailure());
        // Must come before any Initialize. The hooks and timer apply to workers made from then on,
        // so every worker poll runs on timer_'s virtual time.
        attach(&hooks_, &timer_);
    }

    // Looks up an exported symbol and casts it to the given function-pointer type. When the symbol
    // is missing it records a failure and returns null.
    template <typename Proc>
    Proc Export(const char* name) {
        std::string error;
        auto* address = library_->Symbol(name, &error);
        EXPECT_NE(address, nullptr) << error;
        return reinterpret_cast<Proc>(address);
    }

    // Declared before the library: they must outlive it.
    RecordingHooks hooks_;
    ManualPollTimer timer_;
    // Destroyed before timer_ and hooks_. This unloads the module and stops its workers while the
    // hooks and timer still exist.
    std::unique_ptr<DynamicLibrary> library_;
    GetModuleUsageProc get_module_usage_ = nullptr;
    GetModuleNameProc get_module_name_ = nullptr;
    InitializeProc initialize_ = nullptr;
    ProcessInputProc process_input_ = nullptr;
    UninitializeProc uninitialize_ = nullptr;
};

using Events = std::vector<std::string>;

TEST_F(ModuleLibraryTest, AnswersItsNamesByIndexAndTheHardwareKind) {
    EXPECT_EQ(get_module_usage_(), velt::module::kHardwareKindCdu);
    // Index 0 is the module's own name; 1 to 3 are its usages, in the order CTestModuleApp lists
    // them.
    const std::pair<int32_t, const char*> names[] = {
        {0, "VELT Test Module"}, {1, "Left"}, {2, "Right"}, {3, "Center"}};
    for (const auto& [index, name] : names) {
        char buffer[velt::module::kNameBufferSize] = {};
        EXPECT_EQ(get_module_name_(index, buffer), velt::module::kNameWritten) << index;
        EXPECT_STREQ(buffer, name);
    }
    // Out-of-range indexes, negative ones included, must leave the buffer untouched. It is
    // prefilled with 'x' and compared byte for byte.
    for (const int32_t index : {4, 1000, -1}) {
        char buffer[velt::module::kNameBufferSize];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(get_module_name_(index, buffer), velt::module::kNoSuchName) << index;
        EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x')) << index;
    }
}

TEST_F(ModuleLibraryTest, StartingAndStoppingTheWholeModuleMakesNoWorker) {
    // Usage 0 on device 0 is the whole-module call: it succeeds without making a worker. An
    // Uninitialize for a device never initialised answers kResultInvalidDevice.
    EXPECT_EQ(initialize_(0, 0), velt::module::kResultOk);
    EXPECT_EQ(uninitialize_(0), velt::module::kResultOk);
    EXPECT_EQ(uninitialize_(0x10), velt::module::kResultInvalidDevice);
    EXPECT_TRUE(hooks_.events().empty());
}

TEST_F(ModuleLibraryTest, OnlyUsageNumbersOneToNMakeAWorker) {
    // The module has three usages, so 4, 5 and -1 are refused. The refused device then gets no
    // input until usage 3 makes its worker, which is reported as "made 3 16".
    for (const int32_t usage : {4, 5, -1}) {
        EXPECT_EQ(initialize_(usage, 0x10), velt::module::kResultInvalidDevice) << usage;
    }
    process_input_(0x10, 5, 1);
    EXPECT_TRUE(hooks_.events().empty());
    EXPECT_EQ(initialize_(3, 0x10), velt::module::kResultOk);
    EXPECT_EQ(hooks_.events(), (Events{"made 3 16"}));
}

TEST_F(ModuleLibraryTest, ADeviceAlreadyInServiceKeepsItsWorker) {
    EXPECT_EQ(initialize_(1, 0x10), velt::module::kResultOk);
    // A second Initialize for the same device succeeds but makes no second worker; the worker
    // keeps its first usage, 1.
    EXPECT_EQ(initialize_(2, 0x10), velt::module::kResultOk);
    process_input_(0x10, 5, 1);
    EXPECT_EQ(hooks_.events(), (Events{"made 1 16", "input 16 5 1"}));
}

// Input for a device never initialised, and input after Uninitialize, is dropped; the second
// Uninitialize then finds no worker.
TEST_F(ModuleLibraryTest, InputReachesOnlyDevicesInService) {
    ASSERT_EQ(initialize_(1, 0x10), velt::module::kResultOk);
    process_input_(0x20, 5, 1);  // never initialised
    process_input_(0x10, 0, 1);  // the start of a complete report
    process_input_(0x10, 7, 0);  // a release never seen pressed
    EXPECT_EQ(uninitialize_(0x10), velt::module::kResultOk);
    process_input_(0x10, 5, 1);  // out of service again
    EXPECT_EQ(uninitialize_(0x10), velt::module::kResultInvalidDevice);
    EXPECT_EQ(hooks_.events(),
              (Events{"made 1 16", "input 16 0 1", "input 16 7 0", "destroyed 16"}));
}

TEST_F(ModuleLibraryTest, FreeingTheLibraryDestroysEveryWorkerAfterItsThreadHasEnded) {
    velt::test::Watchdog watchdog;
    velt::test::FakeController fake_controller;
    // Holds device 0x10's first poll inside Polled until the test releases it.
    hooks_.held_device_ = 0x10;
    // The worker's first request to the controller comes while the library
    // is being freed: the thread must not need the loader then, which the
    // freeing thread holds while it waits for the worker.
    hooks_.after_release_ = [] {
        namespace platform = velt::platform;
        // Sent from the worker's thread to the fake controller's window, which counts it as the
        // single request checked at the end.
        platform::SendMessage(platform::FindMessageWindow(velt::module::kControllerWindowClass,
                                                          velt::module::kControllerWindowCaption),
                              platform::RegisterWindowMessage(velt::module::kSetLedMessage), 0x10,
                              0x00010001);
    };
    ASSERT_EQ(initialize_(1, 0x10), velt::module::kResultOk);
    ASSERT_EQ(initialize_(2, 0x20), velt::module::kResultOk);
    // Both workers must have begun their first wait before time moves, so that neither misses the
    // Advance.
    ASSERT_TRUE(timer_.WaitForWaits(2));
    // 500 ms reaches the first poll deadline. Device 0x10 enters the held poll, while device
    // 0x20's poll just returns.
    timer_.Advance(500);
    ASSERT_TRUE(hooks_.in_held_poll_.WaitFor());

    // The controller frees the module while device 0x10's worker is in Poll.
    Notification freed;
    // Frees the library on another thread, because reset blocks while the worker is still inside
    // Poll.
    std::thread controller([&] {
        library_.reset();
        freed.Notify();
    });
    // If no notification arrives within 200 ms, reset is taken to be blocked on the worker thread.
    EXPECT_FALSE(freed.WaitFor(std::chrono::milliseconds(200)))
        << "the library was freed while a worker thread still ran its code";
    // The release lets the poll send its LED request and return; the worker then ends and reset
    // can finish.
    hooks_.release_held_poll_.Notify();
    controller.join();

    const Events events = hooks_.events();
    // The order shows that the held poll returned before any worker was destroyed, and that 0x10's
    // worker was destroyed before 0x20's.
    EXPECT_EQ(events, (Events{"made 1 16", "made 2 32", "poll returned 16", "destroyed 16",
                              "destroyed 32"}));
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kTestModule));
    // Exactly one request reached the controller: the one after_release_ sent while the library
    // was being freed.
    EXPECT_EQ(fake_controller.requests().size(), 1u);
}

TEST_F(ModuleLibraryTest, ALibraryLoadedAgainOnlyToListItLeavesTheModuleInService) {
    ASSERT_EQ(initialize_(1, 0x10), velt::module::kResultOk);
    {
        // The configuration dialog's listing: load, read the names, free.
        const auto listing = DynamicLibrary::Load(kTestModule, nullptr);
        // A second load of the same file. Freeing it at the end of this scope must neither unload
        // the library the fixture still holds nor stop its worker.
        ASSERT_NE(listing, nullptr);
        const auto get_name = reinterpret_cast<GetModuleNameProc>(listing->Symbol("GetModuleName"));
        ASSERT_NE(get_name, nullptr);
        char buffer[velt::module::kNameBufferSize] = {};
        EXPECT_EQ(get_name(1, buffer), velt::module::kNameWritten);
        EXPECT_STREQ(buffer, "Left");
    }
    // Still loaded, because library_ holds its own reference.
    EXPECT_TRUE(velt::platform::IsLibraryLoaded(kTestModule));
    process_input_(0x10, 5, 1);
    EXPECT_EQ(hooks_.events(), (Events{"made 1 16", "input 16 5 1"}));

    // This frees the last reference: unloading destroys the worker, so its "destroyed" event comes
    // last.
    library_.reset();
    EXPECT_EQ(hooks_.events().back(), "destroyed 16");
    EXPECT_FALSE(velt::platform::IsLibraryLoaded(kTestModule))
        << "dlclose did not unload the module";
}

}  // namespace
