// The gate between board threads and the window thread: however a call
// through it ends, the window thread's next change does not wait for it.
#include "core/module_call_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_support/sync.h"

namespace {

struct CallEnd {
    const char* name;
    std::function<void()> body;
};

void PrintTo(const CallEnd& end, std::ostream* out) {
    *out << end.name;
}

class ModuleCallGateEnd : public ::testing::TestWithParam<CallEnd> {};

TEST_P(ModuleCallGateEnd, TheWindowThreadCanChangeTheModuleAfterwards) {
    velt::test::Watchdog watchdog;  // a call left counted hangs SetModule
    ModuleCallGate gate;
    std::thread board_thread([&] {
        try {
            gate.Pass([&](const ModuleCallGate::Targets&) { GetParam().body(); });
        } catch (...) {
            // The board layer's catch: the exception itself is not the point.
        }
    });
    board_thread.join();
    gate.SetModule(nullptr, nullptr);
    gate.SetDialog(nullptr, nullptr);
    EXPECT_EQ(gate.Current().module, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ModuleCallGateEnd,
    ::testing::Values(CallEnd{"returns", [] {}},
                      CallEnd{"throws_std_exception", [] { throw std::runtime_error("module"); }},
                      CallEnd{"throws_anything", [] { throw 42; }}),
    [](const ::testing::TestParamInfo<CallEnd>& info) { return std::string(info.param.name); });

// While a call is inside, a change waits for it; it ends as the call leaves
// by a throw.
TEST(ModuleCallGate, AChangeWaitsForACallInsideUntilItThrows) {
    velt::test::Watchdog watchdog;
    ModuleCallGate gate;
    velt::test::Notification inside;
    velt::test::Notification release;
    std::thread board_thread([&] {
        try {
            gate.Pass([&](const ModuleCallGate::Targets&) {
                inside.Notify();
                release.WaitFor();
                throw std::runtime_error("module");
            });
        } catch (const std::runtime_error&) {
        }
    });
    ASSERT_TRUE(inside.WaitFor());
    velt::test::Notification changed;
    std::thread window_thread([&] {
        gate.SetModule(nullptr, nullptr);
        changed.Notify();
    });
    EXPECT_FALSE(changed.WaitFor(50));
    release.Notify();
    EXPECT_TRUE(changed.WaitFor());
    board_thread.join();
    window_thread.join();
}

}  // namespace
