/*
 * Checks message windows built on event loops: registered message ids, finding windows by class
 * and caption, and SendMessage, PostMessage and DestroyMessageWindow across threads. Each window's
 * proc runs on its loop's thread. A send from another thread waits for that loop, while a send
 * made on the loop thread runs inline. LoopThread gives loops their own threads, and ScopedWindow
 * destroys a window when its scope ends. WaitingCaller places a blocking call on a third thread
 * and returns once that call is waiting, so a test can destroy a target or end its loop while a
 * sender is known to be stuck.
 */
#include "platform/message_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loop_thread.h"
#include "platform/event_loop.h"
#include "platform/named_objects.h"
#include "test_support/sync.h"

namespace velt::platform {
namespace {

using namespace std::chrono_literals;

// Bounds every wait here, so a missing wake-up shows up as a failed WaitFor rather than a hung
// run.
constexpr int kLongWaitMs = 5000;

// These fixed ids lie below 0xC000, where the registered-message test expects every
// RegisterWindowMessage id, so they cannot clash with registered ones.
constexpr MessageId kAdd = 0x401;    // answers wparam + lparam
constexpr MessageId kBlock = 0x402;  // waits for the test's gate
// Procs that see kThrow throw, to show that a failing proc fails only its own send.
constexpr MessageId kThrow = 0x403;
// Sent to WaitingCaller's probe window, and posted as a countable message in the busy test.
constexpr MessageId kProbe = 0x404;

using velt::test::LoopThread;
using velt::test::Notification;
using velt::test::Watchdog;

// A window that is destroyed with the test.
class ScopedWindow {
public:
    ScopedWindow(Dispatcher& dispatcher, std::string class_name, std::string caption,
                 WindowProc proc)
        : handle_(CreateMessageWindow(dispatcher, std::move(class_name), std::move(caption),
                                      std::move(proc))) {}
    // Members and locals are destroyed in reverse order, so a window declared after its loop, as
    // in WaitingCaller and the fixtures, goes before the loop does.
    ~ScopedWindow() { DestroyMessageWindow(handle_); }
    ScopedWindow(const ScopedWindow&) = delete;
    ScopedWindow& operator=(const ScopedWindow&) = delete;
    WindowHandle get() const { return handle_; }

private:
    WindowHandle handle_;
};

// The sum is taken as LResult, so wparam 0 with lparam -5 answers -5. Any message other than kAdd
// answers 0.
LResult AddProc(MessageId message, WParam wparam, LParam lparam) {
    return message == kAdd ? static_cast<LResult>(wparam) + lparam : 0;
}

// A window thread that makes one blocking call (a send, a destroy) from a
// task of its own loop. While the call waits, the thread runs messages sent
// to it, so a probe sent to it comes back only once the call is waiting (or
// done): the test knows the call has got that far without sleeping.
class WaitingCaller {
public:
    // runner_ is declared before probe_, so the loop exists before the probe window is created on
    // it.
    WaitingCaller()
        : probe_(runner_.loop(), "WaitingCaller", "probe",
                 [](MessageId, WParam, LParam) { return LResult{1}; }) {}

    // Returns once the call waits or is done.
    bool Start(std::function<bool()> call) {
        // The task notifies started_ before making the call, so Start knows the loop thread has
        // picked it up. The outcome is stored under the mutex because outcome() reads it from the
        // test thread.
        const bool posted = runner_.loop().Post([this, call = std::move(call)] {
            started_.Notify();
            const bool outcome = call();
            {
                std::lock_guard lock(outcome_mutex_);
                outcome_ = outcome;
            }
            done_.Notify();
        });
        // The steps short-circuit, so a failed post skips both waits. The probe is sent only after
        // the task is known to be running; sent earlier, it could be served before the call even
        // began.
        return posted && started_.WaitFor(kLongWaitMs) && SendMessage(probe_.get(), kProbe, 0, 0);
    }
    bool StartSend(WindowHandle target, MessageId message) {
        return Start([target, message] { return SendMessage(target, message, 0, 0); });
    }
    // This is a bounded wait for the task to finish; outcome() means something only after it
    // returns true.
    bool WaitDone() { return done_.WaitFor(kLongWaitMs); }
    bool outcome() {
        std::lock_guard lock(outcome_mutex_);
        return outcome_;
    }

private:
    LoopThread runner_;
    ScopedWindow probe_;
    Notification started_;
    Notification done_;
    std::mutex outcome_mutex_;  // guards outcome_
    bool outcome_ = false;
};

// ---- registered messages ----------------------------------------------------

TEST(RegisteredMessageTest, IdsAreStableDistinctAndInTheRegisteredRange) {
    // Names that differ only by case or by a trailing space are included, to show that
    // registration compares names exactly.
    const std::vector<std::string> names = {
        "VELT-CDU-SETLED",
        "velt-cdu-setled",
        "CDU-SETBLMODE",
        "CDU-SETBLLEVEL",
        "{E18FAE0A-55E3-4202-B37E-429FB3562421}",
        "VELT-CDU-SETLED ",
    };
    std::set<MessageId> ids;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const MessageId id = RegisterWindowMessage(name);
        // Every id must fall in 0xC000 to 0xFFFF and come back unchanged on a second registration.
        EXPECT_GE(id, 0xC000u);
        EXPECT_LE(id, 0xFFFFu);
        EXPECT_EQ(RegisterWindowMessage(name), id);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), names.size()) << "names that differ got the same id";
    // An empty name gets 0, an id no valid name can get because all valid ids are at least 0xC000.
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(RegisteredMessageTest, ThreadsRegisteringAtOnceAgreeOnEveryId) {
    constexpr int kThreads = 8;
    constexpr int kNames = 64;
    std::vector<std::map<int, MessageId>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < kNames; ++i) {
                // Each thread starts at a different offset, t*7 mod 64; thread 2, for example,
                // begins at name 14. So the threads register the same names in different orders at
                // the same time.
                const int name = (i + t * 7) % kNames;
                seen[t][name] = RegisterWindowMessage("concurrent-" + std::to_string(name));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Every thread's map must equal thread 0's, so whichever thread registers a name first, all
    // threads get the same id.
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]) << "thread " << t;
    std::set<MessageId> distinct;
    for (const auto& [name, id] : seen[0]) distinct.insert(id);
    // 64 distinct nonzero ids for 64 names show that concurrent registration neither merged names
    // nor failed.
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kNames));
    EXPECT_EQ(distinct.count(0), 0u);
}

// ---- finding windows --------------------------------------------------------

class FindMessageWindowTest : public ::testing::Test {
protected:
    Watchdog watchdog_;
    LoopThread runner_;
};

TEST_F(FindMessageWindowTest, MatchesClassAndCaptionExactlyAndEmptyMeansAny) {
    ScopedWindow pultrix(runner_.loop(), "#32770", "Find-Pultrix", AddProc);
    ScopedWindow other(runner_.loop(), "#32770", "Find-Other", AddProc);
    ScopedWindow tester(runner_.loop(), "Find-Tester", "Find-Pultrix", AddProc);
    struct Case {
        const char* class_name;
        const char* caption;
        WindowHandle expected;
    };
    // Two windows share the class and two share a caption, so each lookup must match both parts
    // unless one is empty. A changed case, a missing character, a trailing space, or a real class
    // paired with another window's caption finds nothing.
    const Case cases[] = {
        {"#32770", "Find-Pultrix", pultrix.get()},
        {"#32770", "Find-Other", other.get()},
        {"", "Find-Other", other.get()},
        {"Find-Tester", "", tester.get()},
        {"Find-Tester", "Find-Pultrix", tester.get()},
        {"#32770", "find-pultrix", kNoWindow},
        {"#3277", "Find-Pultrix", kNoWindow},
        {"#32770", "Find-Pultrix ", kNoWindow},
        {"Find-Tester", "Find-Other", kNoWindow},
        {"", "Find-Nobody", kNoWindow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.class_name) + " / " + c.caption);
        EXPECT_EQ(FindMessageWindow(c.class_name, c.caption), c.expected);
    }
}

TEST_F(FindMessageWindowTest, ADestroyedWindowIsGoneAndItsHandleNeverComesBack) {
    // A raw handle is used instead of ScopedWindow because the test destroys the window by hand
    // and then keeps using the old handle.
    const WindowHandle old = CreateMessageWindow(runner_.loop(), "Stale", "Stale", AddProc);
    ASSERT_NE(old, kNoWindow);
    DestroyMessageWindow(old);

    EXPECT_EQ(FindMessageWindow("Stale", "Stale"), kNoWindow);
    EXPECT_FALSE(IsMessageWindow(old));
    // result starts at -1 so the test can see that a failed send leaves it untouched.
    LResult result = -1;
    EXPECT_FALSE(SendMessage(old, kAdd, 1, 2, &result));
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(PostMessage(old, kAdd, 1, 2));
    DestroyMessageWindow(old);  // a second time is harmless

    ScopedWindow fresh(runner_.loop(), "Stale", "Stale", AddProc);
    // A new window with the same class and caption must get a different handle, and the old handle
    // must not reach it.
    EXPECT_NE(fresh.get(), old);
    EXPECT_EQ(FindMessageWindow("Stale", "Stale"), fresh.get());
    EXPECT_FALSE(SendMessage(old, kAdd, 1, 2, &result))
        << "the stale handle reached the new window";
    EXPECT_TRUE(SendMessage(fresh.get(), kAdd, 1, 2, &result));
    EXPECT_EQ(result, 3);
}

TEST_F(FindMessageWindowTest, AWindowWhoseLoopEndedIsUnreachableAtOnce) {
    ScopedWindow window(runner_.loop(), "Ended", "Ended", AddProc);
    ASSERT_EQ(FindMessageWindow("Ended", "Ended"), window.get());
    // The loop stops while the window is never destroyed. The window must become unfindable, every
    // call on it must fail, and creating on the ended loop must return kNoWindow.
    runner_.Stop();

    EXPECT_EQ(FindMessageWindow("Ended", "Ended"), kNoWindow);
    EXPECT_FALSE(IsMessageWindow(window.get()));
    EXPECT_FALSE(SendMessage(window.get(), kAdd, 1, 2));
    EXPECT_FALSE(PostMessage(window.get(), kAdd, 1, 2));
    EXPECT_EQ(CreateMessageWindow(runner_.loop(), "Ended", "Late", AddProc), kNoWindow);
}

// A window made by code that runs on a loop's thread without holding the
// loop (a module's window) is handled on that thread; a thread that runs no
// loop gets none.
TEST_F(FindMessageWindowTest, AWindowOnTheCallingThreadsLoop) {
    // Called on the test thread, which runs no loop, so no window is made.
    EXPECT_EQ(CreateMessageWindowOnThisThread("Here", "Here", AddProc), kNoWindow);
    std::atomic<bool> on_loop{false};
    const WindowProc proc = [&](MessageId message, WParam wparam, LParam lparam) {
        // The proc records whether it runs on the loop's dispatcher thread; the atomic is read on
        // the test thread once the send has returned.
        on_loop = runner_.loop().IsOnDispatcherThread();
        return AddProc(message, wparam, lparam);
    };
    WindowHandle here = kNoWindow;
    // Creating the window from inside a loop task ties it to that loop's thread without passing
    // the loop in.
    ASSERT_TRUE(
        runner_.RunOnLoop([&] { here = CreateMessageWindowOnThisThread("Here", "Here", proc); }));
    ASSERT_NE(here, kNoWindow);
    EXPECT_EQ(FindMessageWindow("Here", "Here"), here);
    LResult result = 0;
    EXPECT_TRUE(SendMessage(here, kAdd, 2, 3, &result));
    EXPECT_EQ(result, 5);
    EXPECT_TRUE(on_loop.load());
    runner_.Stop();
    // Once its loop stops, this window is unreachable like any other. It is still destroyed by
    // hand because no ScopedWindow owns it.
    EXPECT_FALSE(SendMessage(here, kAdd, 2, 3, &result));
    DestroyMessageWindow(here);
}

// ---- sending and posting ----------------------------------------------------

class SendMessageTest : public ::testing::Test {
protected:
    Watchdog watchdog_;
    LoopThread runner_;
};

TEST_F(SendMessageTest, SendFromAnotherThreadRunsTheProcOnTheLoopThread) {
    std::thread::id ran_on;
    ScopedWindow window(runner_.loop(), "Send", "Send", [&](MessageId m, WParam w, LParam l) {
        ran_on = std::this_thread::get_id();
        return AddProc(m, w, l);
    });
    LResult result = 0;
    // 40 + 2 is sent from the test thread, and the proc must run on the loop thread, not on this
    // one.
    ASSERT_TRUE(SendMessage(window.get(), kAdd, 40, 2, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ran_on, runner_.id());
    EXPECT_NE(ran_on, std::this_thread::get_id());

    // Negative and full-width values pass through unchanged.
    ASSERT_TRUE(SendMessage(window.get(), kAdd, 0, -5, &result));
    EXPECT_EQ(result, -5);
}

TEST_F(SendMessageTest, SendFromTheLoopThreadRunsInlineInsideTheCall) {
    // in_call is true only around the SendMessage inside the loop task, so proc_saw_call shows the
    // proc ran before that call returned.
    bool in_call = false;
    bool proc_saw_call = false;
    std::thread::id ran_on;
    ScopedWindow window(runner_.loop(), "Inline", "Inline", [&](MessageId m, WParam w, LParam l) {
        proc_saw_call = in_call;
        ran_on = std::this_thread::get_id();
        return AddProc(m, w, l);
    });
    bool ok = false;
    LResult result = 0;
    ASSERT_TRUE(runner_.RunOnLoop([&] {
        in_call = true;
        ok = SendMessage(window.get(), kAdd, 3, 4, &result);
        in_call = false;
    }));
    EXPECT_TRUE(ok);
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(proc_saw_call) << "the proc did not run inside SendMessage";
    EXPECT_EQ(ran_on, runner_.id());
}

TEST_F(SendMessageTest, PostedMessagesRunInOrderAndAfterSentOnes) {
    // Both kinds queue up before the loop runs, so they meet in its first round.
    EventLoop loop;
    std::vector<WParam> order;  // touched on the loop thread only
    ScopedWindow window(loop, "Order", "Order", [&](MessageId m, WParam w, LParam) {
        if (m == kAdd) order.push_back(w);
        return LResult{0};
    });
    // Fifty posts queue while the loop has not started running.
    for (WParam i = 1; i <= 50; ++i) ASSERT_TRUE(PostMessage(window.get(), kAdd, i, 0));
    WaitingCaller waiting;
    // The send comes from WaitingCaller's thread and blocks, since this loop is not running yet.
    // Start returns once that send is waiting.
    ASSERT_TRUE(waiting.StartSend(window.get(), kAdd));  // wparam 0

    // The quit task is posted last, so the loop serves the queued posts and the send before it
    // quits. The expected order is 0 and then 1 to 50, so the sent message runs ahead of posts
    // queued earlier.
    ASSERT_TRUE(loop.Post([&] { loop.Quit(0); }));
    // Run goes on a separate thread, which is joined once the quit task ends it.
    std::thread runner([&] { loop.Run(); });
    runner.join();
    ASSERT_TRUE(waiting.WaitDone());
    EXPECT_TRUE(waiting.outcome());

    std::vector<WParam> expected = {0};
    for (WParam i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
}

// A sender waits while its message is queued, or while the proc runs; then
// the window goes or its loop ends. The sender gets false at once.
TEST_F(SendMessageTest, AWaitingSenderGetsFalseWhenTheWindowOrLoopGoes) {
    // Three ways to strand a sender: its message waits behind a held task and then the window is
    // destroyed or the loop quits, or the proc is running and blocked when the loop quits.
    enum class Busy { kAnotherTask, kTheProcItself };
    enum class Ending { kDestroy, kQuit };
    struct Case {
        const char* name;
        Busy busy;
        Ending ending;
    };
    const Case cases[] = {
        {"queued, window destroyed", Busy::kAnotherTask, Ending::kDestroy},
        {"queued, loop quit", Busy::kAnotherTask, Ending::kQuit},
        {"running, loop quit", Busy::kTheProcItself, Ending::kQuit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh loop is made per case, since every case ends it.
        LoopThread target;
        Notification gate;
        Notification proc_entered;
        std::atomic<int> calls{0};
        const WindowHandle window =
            CreateMessageWindow(target.loop(), "Ending", c.name, [&](MessageId, WParam, LParam) {
                ++calls;
                proc_entered.Notify();
                // The proc also blocks on gate, so in the running case it stays inside the call
                // until the test opens the gate.
                gate.WaitFor(kLongWaitMs);
                return LResult{1};
            });
        if (c.busy == Busy::kAnotherTask) {
            // Hold parks the loop in a task waiting on gate, so the send below stays queued.
            ASSERT_TRUE(target.Hold(gate));
        }
        WaitingCaller waiting;
        ASSERT_TRUE(waiting.StartSend(window, kBlock));
        if (c.busy == Busy::kTheProcItself) {
            // The test waits until the proc is really running the sent message before it ends
            // anything.
            ASSERT_TRUE(proc_entered.WaitFor(kLongWaitMs));
        }

        if (c.ending == Ending::kDestroy) {
            DestroyMessageWindow(window);
        } else {
            target.loop().Quit(0);
        }
        // The destroy or quit alone must release the sender, while gate is still shut.
        EXPECT_TRUE(waiting.WaitDone()) << "the sender still waits";
        EXPECT_FALSE(waiting.outcome());
        // Only now does the gate open, letting the held task or the blocked proc finish so Stop
        // can join.
        gate.Notify();
        target.Stop();
        // A queued message never reached the proc, and a running one entered it exactly once.
        EXPECT_EQ(calls, c.busy == Busy::kTheProcItself ? 1 : 0);
        DestroyMessageWindow(window);
    }
}

TEST_F(SendMessageTest, DestroyDropsQueuedMessagesAndReleasesTheProc) {
    std::atomic<int> calls{0};
    // The proc captures a shared_ptr; watching it through a weak_ptr shows when the window lets go
    // of its proc.
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = captured;
    const WindowHandle window = CreateMessageWindow(runner_.loop(), "Destroy", "Queued",
                                                    [&calls, captured](MessageId, WParam, LParam) {
                                                        ++calls;
                                                        return LResult{0};
                                                    });
    captured.reset();  // the window holds the only reference now
    Notification gate;
    // The loop is held so the three posts are still queued when Destroy runs.
    ASSERT_TRUE(runner_.Hold(gate));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostMessage(window, kAdd, 0, 0));

    DestroyMessageWindow(window);
    // Destroying from the test thread must drop the proc at once, even while the loop is busy in
    // another task.
    EXPECT_TRUE(watch.expired()) << "the proc outlived its window";
    gate.Notify();
    // The empty round trip after opening the gate lets the loop reach any surviving posts; had
    // they survived, calls would be nonzero by now.
    ASSERT_TRUE(runner_.RunOnLoop([] {}));
    EXPECT_EQ(calls, 0) << "messages queued before Destroy reached the proc";
}

TEST_F(SendMessageTest, DestroyFromAnotherThreadWaitsForTheRunningProc) {
    Notification gate;
    Notification proc_entered;
    // The proc sets this just before it returns, and the destroyer reads it right after
    // DestroyMessageWindow returns.
    std::atomic<bool> proc_finished{false};
    const WindowHandle window =
        CreateMessageWindow(runner_.loop(), "Destroy", "Running", [&](MessageId, WParam, LParam) {
            proc_entered.Notify();
            gate.WaitFor(kLongWaitMs);
            proc_finished = true;
            return LResult{0};
        });
    // The message is posted, not sent, so the test thread stays free while the proc blocks on
    // gate.
    ASSERT_TRUE(PostMessage(window, kBlock, 0, 0));
    ASSERT_TRUE(proc_entered.WaitFor(kLongWaitMs));

    WaitingCaller destroyer;
    // Destroy runs on WaitingCaller's loop thread. Start returns once Destroy is waiting, and only
    // then does the gate open. Returning proc_finished records whether the proc had ended before
    // Destroy returned.
    ASSERT_TRUE(destroyer.Start([&] {
        DestroyMessageWindow(window);
        return proc_finished.load();
    }));
    gate.Notify();
    ASSERT_TRUE(destroyer.WaitDone());
    EXPECT_TRUE(destroyer.outcome()) << "Destroy returned while the proc still ran";
}

TEST_F(SendMessageTest, AProcMayDestroyItsOwnWindow) {
    // The handle lives in a shared_ptr so the proc can read its own handle, which is known only
    // after CreateMessageWindow returns.
    auto window = std::make_shared<WindowHandle>(kNoWindow);
    auto name = std::make_shared<std::string>("still here");
    *window = CreateMessageWindow(runner_.loop(), "SelfDestroy", "SelfDestroy",
                                  [window, name](MessageId, WParam, LParam) {
                                      DestroyMessageWindow(*window);
                                      // The captures must outlive the call.
                                      return static_cast<LResult>(name->size());
                                  });
    // After the reset, only the proc's capture keeps the string alive. The proc must therefore
    // outlive its own destroy to answer 10, the length of "still here".
    name.reset();
    LResult result = 0;
    EXPECT_TRUE(SendMessage(*window, kAdd, 0, 0, &result));
    EXPECT_EQ(result, 10);
    // The self-destroy took effect, so a second send fails.
    EXPECT_FALSE(IsMessageWindow(*window));
    EXPECT_FALSE(SendMessage(*window, kAdd, 0, 0, &result));
}

TEST_F(SendMessageTest, AThrowingProcFailsTheSendAndTheLoopGoesOn) {
    ScopedWindow window(runner_.loop(), "Throw", "Throw", [](MessageId m, WParam w, LParam l) {
        if (m == kThrow) throw std::runtime_error("proc failed");
        return AddProc(m, w, l);
    });
    LResult result = -1;
    {
        SCOPED_TRACE("send from another thread");
        // A throw inside the proc makes SendMessage return false, both from another thread and on
        // the loop thread, and result stays at -1.
        EXPECT_FALSE(SendMessage(window.get(), kThrow, 0, 0, &result));
    }
    {
        SCOPED_TRACE("send on the loop thread");
        bool ok = true;
        ASSERT_TRUE(
            runner_.RunOnLoop([&] { ok = SendMessage(window.get(), kThrow, 0, 0, &result); }));
        EXPECT_FALSE(ok);
    }
    {
        SCOPED_TRACE("post");
        // A post only queues, so it succeeds. The throw happens later on the loop thread, and the
        // empty RunOnLoop after it shows the loop kept running.
        EXPECT_TRUE(PostMessage(window.get(), kThrow, 0, 0));
        ASSERT_TRUE(runner_.RunOnLoop([] {})) << "the loop ended after a throwing proc";
    }
    EXPECT_EQ(result, -1);
    // The window still works after the throws: 1 + 1 = 2.
    ASSERT_TRUE(SendMessage(window.get(), kAdd, 1, 1, &result));
    EXPECT_EQ(result, 2);
}

// ---- window threads that wait for each other ----------------------------------

class CrossThreadTest : public ::testing::Test {
protected:
    Watchdog watchdog_;
    LoopThread a_;
    LoopThread b_;
};

// Each hop sends on to the other thread's window from inside its proc, so
// both threads wait for each other at once, ten levels deep.
TEST_F(CrossThreadTest, NestedSendsBetweenTwoLoopsDoNotDeadlock) {
    // These are atomics because each proc reads the other window's handle on its own loop thread
    // after the test thread stores it.
    std::atomic<WindowHandle> window_a{kNoWindow};
    std::atomic<WindowHandle> window_b{kNoWindow};
    // hop builds a proc that forwards depth - 1 to the other window and adds 1 to the reply. -1000
    // marks a failed send and -100 a reply that was never filled in.
    auto hop = [](std::atomic<WindowHandle>& other) {
        return [&other](MessageId, WParam depth, LParam) -> LResult {
            if (depth == 0) return 0;
            LResult deeper = -100;
            if (!SendMessage(other.load(), kAdd, depth - 1, 0, &deeper)) return -1000;
            return deeper + 1;
        };
    };
    ScopedWindow a(a_.loop(), "PingPong", "A", hop(window_b));
    ScopedWindow b(b_.loop(), "PingPong", "B", hop(window_a));
    // The handles are stored after both windows exist, and nothing is sent until then.
    window_a = a.get();
    window_b = b.get();

    LResult result = 0;
    ASSERT_TRUE(SendMessage(a.get(), kAdd, 10, 0, &result));
    // Ten hops alternate A, B, A and onward, each waiting on the other loop. 10 comes back only if
    // every nested send was served.
    EXPECT_EQ(result, 10);
}

TEST_F(CrossThreadTest, TwoLoopsSendingToEachOtherAtOnceDoNotDeadlock) {
    ScopedWindow a(a_.loop(), "Crossing", "A", AddProc);
    ScopedWindow b(b_.loop(), "Crossing", "B", AddProc);
    constexpr int kRounds = 200;
    // Only replies equal to i + 1 count; i = 199 with lparam 1, for example, must answer 200. A
    // failed send or a wrong sum is simply not counted.
    auto send_many = [](WindowHandle target, std::atomic<int>& good) {
        return [target, &good] {
            for (int i = 0; i < kRounds; ++i) {
                LResult result = 0;
                if (SendMessage(target, kAdd, static_cast<WParam>(i), 1, &result) &&
                    result == i + 1) {
                    ++good;
                }
            }
        };
    };
    std::atomic<int> good_from_a{0};
    std::atomic<int> good_from_b{0};
    Notification a_done;
    Notification b_done;
    // Both loops start sending from their own threads at once, so each blocks on the other while
    // the other needs it to serve its sends.
    ASSERT_TRUE(a_.loop().Post([&] {
        send_many(b.get(), good_from_a)();
        a_done.Notify();
    }));
    ASSERT_TRUE(b_.loop().Post([&] {
        send_many(a.get(), good_from_b)();
        b_done.Notify();
    }));
    ASSERT_TRUE(a_done.WaitFor(kLongWaitMs));
    ASSERT_TRUE(b_done.WaitFor(kLongWaitMs));
    // All 200 sends on each side must succeed with the right sums.
    EXPECT_EQ(good_from_a, kRounds);
    EXPECT_EQ(good_from_b, kRounds);
}

// The window thread waits for a worker that is itself blocked sending to the
// window: the wait must run the sent message, or both wait for ever.
TEST_F(CrossThreadTest, WaitPumpingSentServesTheWorkerItWaitsFor) {
    std::thread::id ran_on;
    ScopedWindow window(a_.loop(), "Pump", "Pump", [&](MessageId m, WParam w, LParam l) {
        ran_on = std::this_thread::get_id();
        return AddProc(m, w, l);
    });
    // Both events are manual-reset. never is never set, so it can only make a wait time out.
    // worker_done is the second handle, index 1.
    Event worker_done(EventReset::kManual);
    Event never(EventReset::kManual);
    std::atomic<bool> worker_ok{false};
    std::atomic<LResult> worker_result{0};
    int wait_outcome = 99;
    int timeout_outcome = 99;
    ASSERT_TRUE(a_.RunOnLoop([&] {
        std::thread worker([&] {
            LResult result = 0;
            worker_ok = SendMessage(window.get(), kAdd, 20, 22, &result);
            worker_result = result;
            worker_done.Set();
        });
        // The wait returns the index of the event that was set, 1 for worker_done, while the
        // worker's send is served on this thread in the meantime.
        wait_outcome = a_.loop().WaitPumpingSent({&never, &worker_done}, kLongWaitMs);
        worker.join();
        // With only never to wait on, a 10 ms wait must end in kWaitTimeout.
        timeout_outcome = a_.loop().WaitPumpingSent({&never}, 10);
    }));
    EXPECT_EQ(wait_outcome, 1);
    EXPECT_EQ(timeout_outcome, kWaitTimeout);
    EXPECT_TRUE(worker_ok);
    EXPECT_EQ(worker_result, 42);
    // The worker's message ran on A's loop thread, during the wait.
    EXPECT_EQ(ran_on, a_.id());
}

// Many threads find, send and post at once while windows come and go.
TEST_F(CrossThreadTest, ManyThreadsUseWindowsAtOnce) {
    std::atomic<int> posted_seen{0};
    ScopedWindow window(a_.loop(), "Busy", "Busy", [&](MessageId m, WParam w, LParam l) {
        if (m == kProbe) ++posted_seen;
        return AddProc(m, w, l);
    });
    constexpr int kSenders = 4;
    constexpr int kRounds = 200;
    std::atomic<int> bad{0};
    std::atomic<int> posted{0};
    std::atomic<bool> stop{false};
    // The churn thread keeps creating, using and destroying windows on B while the senders work on
    // A's window, so every lookup races with windows coming and going.
    std::thread churn([&] {
        while (!stop) {
            const WindowHandle temporary =
                CreateMessageWindow(b_.loop(), "Busy", "Temporary", AddProc);
            LResult result = 0;
            if (!SendMessage(temporary, kAdd, 1, 1, &result) || result != 2) ++bad;
            // The post's result is not checked, because the window is destroyed right after it and
            // the message may be dropped.
            PostMessage(temporary, kAdd, 0, 0);
            DestroyMessageWindow(temporary);
        }
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kRounds; ++i) {
                const WindowHandle found = FindMessageWindow("Busy", "Busy");
                LResult result = 0;
                // Any miss counts as bad: the lookup must always give A's window despite the
                // churn, and each sum s + i must come back.
                if (found != window.get() || !SendMessage(found, kAdd, s, i, &result) ||
                    result != s + i) {
                    ++bad;
                }
                if (PostMessage(found, kProbe, 0, 0)) ++posted;
                // The result is ignored; the call only adds lookups of temporary windows that may
                // or may not exist at that moment.
                FindMessageWindow("", "Temporary");
            }
        });
    }
    for (auto& sender : senders) sender.join();
    stop = true;
    churn.join();
    // kProbe messages are counted only after a round trip through A's loop.
    ASSERT_TRUE(a_.RunOnLoop([] {}));
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(posted, kSenders * kRounds);
    // Every post that succeeded must have reached the proc exactly once: 4 senders times 200
    // rounds is 800.
    EXPECT_EQ(posted_seen, kSenders * kRounds);
}

}  // namespace
}  // namespace velt::platform
