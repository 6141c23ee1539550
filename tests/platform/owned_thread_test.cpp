/*
 * Checks OwnedThread, which runs a body on its own thread and hands it a stop Event. The body
 * blocks on stop.Wait or polls stop.WaitFd(), and Stop, Join or the destructor set that event and
 * wait for the body to return. The tests also cover a restart after Stop, a refused second Start,
 * an exception leaving the body, and Join called from the thread itself.
 */
#include "platform/owned_thread.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <stdexcept>
#include <string>

namespace velt::platform {
namespace {

TEST(OwnedThreadTest, DestructorStopsAndJoinsAThreadWaitingOnItsStopEvent) {
    std::atomic<bool> ended{false};
    {
        OwnedThread thread;
        ASSERT_TRUE(thread.Start([&ended](Event& stop) {
            stop.Wait(kInfinite);
            ended.store(true);
        }));
        EXPECT_TRUE(thread.Running());
    }
    // The destructor at the end of the inner scope must set the stop event and join; otherwise the
    // body would still be blocked and ended would read false.
    EXPECT_TRUE(ended.load());
}

TEST(OwnedThreadTest, StopEventPollsReadableBesideTheThreadsOwnDescriptors) {
    std::atomic<int> wakeups{0};
    OwnedThread thread;
    ASSERT_TRUE(thread.Start([&wakeups](Event& stop) {
        pollfd entry{stop.WaitFd(), POLLIN, 0};
        // poll may return without POLLIN in revents, so the loop repeats until the stop descriptor
        // is readable; it also ends if poll fails.
        while (poll(&entry, 1, -1) >= 0 && (entry.revents & POLLIN) == 0) {
        }
        wakeups.fetch_add(1);
    }));
    thread.Stop();
    // Stop returns only after the body has finished, so the single wakeup is already counted.
    EXPECT_EQ(wakeups.load(), 1);
    EXPECT_FALSE(thread.Running());
}

TEST(OwnedThreadTest, StartsAgainAfterAStopWithAClearedStopEvent) {
    OwnedThread thread;
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> saw_stop_at_start{true};
        Event started{EventReset::kManual};
        ASSERT_TRUE(thread.Start([&saw_stop_at_start, &started](Event& stop) {
            // This is read before started is set, so it records the event as each round begins,
            // before that round's Stop.
            saw_stop_at_start.store(stop.IsSet());
            started.Set();
            stop.Wait(kInfinite);
        }));
        ASSERT_TRUE(started.Wait(5000));
        thread.Stop();
        EXPECT_FALSE(saw_stop_at_start.load()) << "round " << round;
    }
}

TEST(OwnedThreadTest, SecondStartWhileRunningIsRefusedWithAReason) {
    OwnedThread thread;
    ASSERT_TRUE(thread.Start([](Event& stop) { stop.Wait(kInfinite); }));
    std::string error;
    // The first body is still blocked on its stop event, so this Start must fail and fill error.
    EXPECT_FALSE(thread.Start([](Event&) {}, &error));
    EXPECT_FALSE(error.empty());
}

TEST(OwnedThreadTest, ExceptionLeavingTheBodyEndsOnlyThatThread) {
    OwnedThread thread;
    ASSERT_TRUE(thread.Start([](Event&) { throw std::runtime_error("module fault"); }));
    thread.Join();
    EXPECT_FALSE(thread.Running());
}

TEST(OwnedThreadTest, JoinFromTheThreadItselfReturnsInsteadOfDeadlocking) {
    // A callback on the thread may end up tearing down its owner.
    OwnedThread thread;
    Event done{EventReset::kManual};
    ASSERT_TRUE(thread.Start([&thread, &done](Event&) {
        EXPECT_TRUE(thread.IsCurrentThread());
        // Join on its own thread must return rather than wait for itself, or done is never set and
        // the Wait below times out after 5000 ms.
        thread.Join();
        done.Set();
    }));
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_FALSE(thread.IsCurrentThread());
    thread.Join();
    EXPECT_FALSE(thread.Running());
}

}  // namespace
}  // namespace velt::platform
