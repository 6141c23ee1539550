/*
 * Tests EventLoop's contract. Run returns the code of the first Quit. Posted tasks run in order on
 * the thread inside Run and never inside Post. Quit refuses later work and releases queued tasks
 * unrun. Send fails when its work gives no value or throws. WaitPumpingSent waits on events and
 * runs sent work meanwhile, but not posted tasks. Most tests use LoopThread, which runs a loop on
 * its own thread; RunOnLoop runs a function there, the dispatcher test shows, and Stop quits the
 * loop with a code.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loop_thread.h"
#include "platform/named_objects.h"
#include "test_support/sync.h"

namespace velt::platform {
namespace {

using namespace std::chrono_literals;

// Timeout for waits that are expected to end well before it; reaching it shows up as kWaitTimeout
// instead of the expected index.
constexpr int kLongWaitMs = 5000;

using velt::test::LoopThread;
using velt::test::Notification;
using velt::test::Watchdog;

class EventLoopTest : public ::testing::Test {
protected:
    Watchdog watchdog_;
};

TEST_F(EventLoopTest, RunReturnsTheCodeOfTheFirstQuitFromAnyThread) {
    {
        SCOPED_TRACE("quit before Run");
        EventLoop loop;
        // A Quit before Run is kept, so Run returns its code without dispatching anything.
        loop.Quit(5);
        EXPECT_EQ(loop.Run(), 5);
    }
    {
        SCOPED_TRACE("quit from a task on the loop thread");
        EventLoop loop;
        ASSERT_TRUE(loop.Post([&] {
            // The second Quit is ignored, so the first code, 9, is the one Run returns.
            loop.Quit(9);
            loop.Quit(10);
        }));
        EXPECT_EQ(loop.Run(), 9);
    }
    {
        SCOPED_TRACE("quit from another thread while Run sleeps");
        LoopThread runner;
        // An empty round trip first makes sure the loop is running before Stop quits it from this
        // thread.
        ASSERT_TRUE(runner.RunOnLoop([] {}));
        EXPECT_EQ(runner.Stop(-7), -7);
    }
}

TEST_F(EventLoopTest, PostedTasksRunInOrderOnTheLoopThreadAndNeverInsidePost) {
    EventLoop loop;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value, so each task records its own index.
        ASSERT_TRUE(loop.Post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        }));
    }
    // A task posted by a task runs after the posting task has finished.
    ASSERT_TRUE(loop.Post([&] {
        ASSERT_TRUE(loop.Post([&] {
            order.push_back(101);
            loop.Quit(0);
        }));
        // This push runs after the inner Post returns, so 100 before 101 shows that Post only
        // queues the task.
        order.push_back(100);
    }));
    std::thread::id loop_thread;
    std::thread runner([&] {
        loop_thread = std::this_thread::get_id();
        loop.Run();
    });
    // join orders every write made on the runner thread before the reads below, so order and
    // threads need no lock.
    runner.join();

    std::vector<int> expected;
    for (int i = 0; i < 20; ++i) expected.push_back(i);
    expected.push_back(100);
    expected.push_back(101);
    EXPECT_EQ(order, expected);
    for (const auto& id : threads) EXPECT_EQ(id, loop_thread);
}

TEST_F(EventLoopTest, OnlyTheRunningThreadIsTheDispatcherThread) {
    LoopThread runner;
    // The test thread is not the one inside Run, so it is not the dispatcher.
    EXPECT_FALSE(runner.loop().IsOnDispatcherThread());
    bool inside = false;
    ASSERT_TRUE(runner.RunOnLoop([&] { inside = runner.loop().IsOnDispatcherThread(); }));
    EXPECT_TRUE(inside);
    runner.Stop(0);
    EXPECT_FALSE(runner.loop().IsOnDispatcherThread());
}

TEST_F(EventLoopTest, AfterQuitWorkIsRefusedAndQueuedTasksAreReleasedUnrun) {
    EventLoop loop;
    // The task captures this shared_ptr; use_count drops back to 1 only once the queued task
    // object is destroyed.
    auto token = std::make_shared<int>(0);
    bool ran = false;
    ASSERT_TRUE(loop.Post([token, &ran] { ran = true; }));
    // Quit with a task still queued releases that task without running it; Run then returns 2 at
    // once.
    loop.Quit(2);
    EXPECT_EQ(token.use_count(), 1) << "the queued task still holds its captures";
    EXPECT_TRUE(loop.HasEnded());
    EXPECT_FALSE(loop.Post([] {}));
    EXPECT_FALSE(loop.Send([] { return std::optional<std::intptr_t>(1); }));
    EXPECT_EQ(loop.Run(), 2);
    EXPECT_FALSE(ran);
}

TEST_F(EventLoopTest, SendFailsWhenTheWorkFailsOrThrowsAndTheLoopGoesOn) {
    LoopThread runner;
    struct Case {
        const char* name;
        SentWork work;
    };
    const Case cases[] = {
        {"no result", [] { return std::optional<std::intptr_t>(); }},
        {"throws", []() -> std::optional<std::intptr_t> { throw std::runtime_error("boom"); }},
        {"throws a non-exception", []() -> std::optional<std::intptr_t> { throw 42; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::intptr_t result = -1;
        // On failure the out value is left untouched, which the -1 it started with shows.
        EXPECT_FALSE(runner.loop().Send(c.work, &result));
        EXPECT_EQ(result, -1);
    }
    // A posted task that throws must not end the loop; the empty RunOnLoop after it fails if it
    // did.
    ASSERT_TRUE(runner.loop().Post([] { throw std::runtime_error("posted boom"); }));
    ASSERT_TRUE(runner.RunOnLoop([] {})) << "the loop ended after a throwing task";
    std::intptr_t result = 0;
    EXPECT_TRUE(runner.loop().Send([] { return std::optional<std::intptr_t>(77); }, &result));
    EXPECT_EQ(result, 77);
}

// The wait's answer, on a thread that runs a loop and on one that does not.
TEST_F(EventLoopTest, WaitPumpingSentAnswersLikeWaitForAny) {
    struct Case {
        const char* name;
        bool set_first;
        bool set_second;
        int timeout_ms;
        int expected;
    };
    // expected is the index of the first set event in the list, so when both are set the answer is
    // 0, not 1. A 0 ms timeout still gives kWaitTimeout when nothing is set.
    const Case cases[] = {
        {"nothing set", false, false, 20, kWaitTimeout},
        {"nothing set, no wait", false, false, 0, kWaitTimeout},
        {"second set", false, true, kLongWaitMs, 1},
        {"both set: the first wins", true, true, kLongWaitMs, 0},
    };
    LoopThread runner;
    // The same cases run from the test thread first, then as work on the loop thread, and must
    // answer alike.
    for (const bool on_loop : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (on_loop ? " (loop thread)" : " (plain thread)"));
            Event first(EventReset::kManual, c.set_first);
            Event second(EventReset::kManual, c.set_second);
            int outcome = 99;
            auto wait = [&] {
                outcome = runner.loop().WaitPumpingSent({&first, &second}, c.timeout_ms);
            };
            if (on_loop) {
                ASSERT_TRUE(runner.RunOnLoop(wait));
            } else {
                wait();
            }
            EXPECT_EQ(outcome, c.expected);
        }
    }
    // An empty list or a null entry gives kWaitFailed, not a timeout, even with kInfinite.
    EXPECT_EQ(runner.loop().WaitPumpingSent({}, kInfinite), kWaitFailed);
    EXPECT_EQ(runner.loop().WaitPumpingSent({nullptr}, 0), kWaitFailed);
}

// The window thread waits for a worker that first needs the window thread to
// run something for it: the wait must run sent work, or both wait for ever.
// Posted tasks stay queued meanwhile.
TEST_F(EventLoopTest, WaitPumpingSentRunsSentWorkButNotPostedTasks) {
    LoopThread runner;
    EventLoop& loop = runner.loop();
    Event worker_done(EventReset::kManual);
    Event unrelated(EventReset::kManual);
    std::atomic<bool> posted_ran{false};
    // Starts true, so the check below passes only if the sent work really ran and stored false.
    std::atomic<bool> posted_ran_before_sent{true};
    std::thread::id sent_ran_on;
    bool sent_ok = false;
    std::intptr_t sent_result = 0;
    int wait_outcome = 99;

    ASSERT_TRUE(runner.RunOnLoop([&] {
        std::thread worker([&] {
            // Posted before the Send, so a loop that ran work in arrival order would run it first;
            // the wait must leave it queued.
            loop.Post([&] { posted_ran = true; });
            sent_ok = loop.Send(
                [&] {
                    sent_ran_on = std::this_thread::get_id();
                    posted_ran_before_sent = posted_ran.load();
                    return std::optional<std::intptr_t>(42);
                },
                &sent_result);
            worker_done.Set();
        });
        // worker_done is second in the list, so waking on the worker gives 1.
        wait_outcome = loop.WaitPumpingSent({&unrelated, &worker_done}, kLongWaitMs);
        worker.join();
        EXPECT_FALSE(posted_ran) << "a posted task ran inside the wait";
    }));
    EXPECT_EQ(wait_outcome, 1);
    EXPECT_TRUE(sent_ok);
    EXPECT_EQ(sent_result, 42);
    // The sent work ran on the loop thread, inside the wait, not on the worker.
    EXPECT_EQ(sent_ran_on, runner.id());
    EXPECT_FALSE(posted_ran_before_sent);
    // An empty round trip after the wait lets the still-queued posted task run.
    ASSERT_TRUE(runner.RunOnLoop([] {}));
    EXPECT_TRUE(posted_ran) << "the posted task was lost";
}

}  // namespace
}  // namespace velt::platform
