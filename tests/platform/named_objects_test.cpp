/*
 * Checks named mutexes, named events and named shared memory, mostly across two processes, along
 * with unnamed events and WaitForAny within one process. Peer runs named_object_peer over pipes
 * and pairs each sent line with one answer line. This lets a test create, lock, set or end a
 * holder in another process and then observe the result from here. Several tests tie an object's
 * lifetime to its holders: a name exists only while some process still has a handle, whether that
 * holder exits or is killed. The name tests point XDG_RUNTIME_DIR at a temporary folder through
 * ScopedEnv, so they can list exactly which files the objects make.
 */
#include "platform/named_objects.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "test_support/blocking_call.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"

namespace velt::platform {

// Found by argument lookup, which does not look into the unnamed namespace.
static void PrintTo(EventReset reset, std::ostream* out) {
    *out << (reset == EventReset::kManual ? "manual" : "auto");
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Sets the upper bound on any single answer and on the peer's exit. It also serves as the generous
// wait in tests that expect a wait to succeed.
constexpr int kAnswerMs = 5000;

// A named_object_peer process driven line by line. It inherits our
// environment, so it shares our runtime folder. The destructor always
// kills and reaps it, so a failed assertion leaves no child behind.
class Peer {
public:
    // The peer starts with no arguments, so it goes straight to reading stdin. A start failure is
    // only recorded here; later Ask calls then produce the placeholder answer and fail visibly.
    Peer() : process_(test::BuiltProgram("named_object_peer"), {}) {
        if (!process_.Started()) {
            ADD_FAILURE() << "cannot start named_object_peer";
        }
    }

    void Send(const std::string& line) {
        if (!process_.WriteLine(line)) {
            ADD_FAILURE() << "cannot send \"" << line << "\" to the peer";
        }
    }

    // One answer line, or nothing when none came in time.
    std::optional<std::string> ReadLine(int timeout_ms) { return process_.ReadLine(timeout_ms); }

    // When no answer comes in time, the placeholder text names the command. The comparison then
    // fails with that context instead of reading an empty optional.
    std::string Ask(const std::string& line) {
        Send(line);
        return ReadLine(kAnswerMs).value_or("<no answer to " + line + ">");
    }

    // Ends the peer the hard way; its handles go with it.
    void Kill() { process_.Kill(); }

    // End of input: the peer drops its handles and exits; true when it
    // exited normally within the answer time.
    bool Finish() {
        // Closing input ends the peer's read loop, so its handles are released by normal
        // destruction.
        process_.CloseInput();
        const auto exit_code = process_.Wait(kAnswerMs);
        // An empty result means the peer did not exit within kAnswerMs. The peer is then killed so
        // no child outlives the test, and the comparison below yields false.
        if (!exit_code) {
            Kill();
        }
        return exit_code == 0;
    }

private:
    test::ChildProcess process_;
};

// Covers the two ways a holder process can end. Parameterised tests use it to check that exit and
// kill both release what the peer held.
enum class PeerEnd { kExit, kKill };

void End(Peer& peer, PeerEnd how) {
    if (how == PeerEnd::kExit) {
        EXPECT_TRUE(peer.Finish());
    } else {
        peer.Kill();
    }
}

void PrintTo(PeerEnd how, std::ostream* out) {
    *out << (how == PeerEnd::kExit ? "Exit" : "Kill");
}

// Supplies the "Exit" or "Kill" suffix for the generated test names.
std::string PeerEndName(const ::testing::TestParamInfo<PeerEnd>& info) {
    return info.param == PeerEnd::kExit ? "Exit" : "Kill";
}

// The failure is recorded without stopping the test, and folder.path is returned either way.
std::string RuntimePath() {
    const FolderResult folder = RuntimeFolder();
    EXPECT_TRUE(folder.ok()) << folder.error;
    return folder.path;
}

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Sets an environment variable for one test.
class ScopedEnv {
public:
    // Copies the old value because the pointer from getenv may be overwritten by the setenv below.
    // name_ keeps only the pointer, so the name must outlive this object; callers pass string
    // literals.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// --- Named mutexes: existence -----------------------------------------------

class MutexHolderEndTest : public ::testing::TestWithParam<PeerEnd> {};

// The peer's own Exists must also answer yes. After the peer ends, whether by exit or kill, the
// name must vanish and Open must return null.
TEST_P(MutexHolderEndTest, ExistsOnlyWhileAnotherProcessHoldsIt) {
    EXPECT_FALSE(NamedMutex::Exists("single"));
    Peer peer;
    ASSERT_EQ(peer.Ask("mutex-create single"), "created");
    EXPECT_TRUE(NamedMutex::Exists("single"));
    EXPECT_EQ(peer.Ask("mutex-exists single"), "yes");  // the holder's own process
    End(peer, GetParam());
    EXPECT_FALSE(NamedMutex::Exists("single"));
    EXPECT_EQ(NamedMutex::Open("single"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(HolderEnds, MutexHolderEndTest,
                         ::testing::Values(PeerEnd::kExit, PeerEnd::kKill), PeerEndName);

// A handle held by this same process is enough for Exists, and releasing that handle ends it.
TEST(NamedMutexTest, ExistsSeesAHandleOfItsOwnProcess) {
    auto mutex = NamedMutex::Create("own");
    ASSERT_NE(mutex, nullptr);
    EXPECT_TRUE(NamedMutex::Exists("own"));
    mutex.reset();
    EXPECT_FALSE(NamedMutex::Exists("own"));
}

TEST(NamedMutexTest, CreateTellsWhetherTheMutexExistedBefore) {
    Peer peer;
    ASSERT_EQ(peer.Ask("mutex-create shared"), "created");
    bool existed = false;
    auto mine = NamedMutex::Create("shared", &existed);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(existed);

    // Our handle alone keeps the name alive.
    ASSERT_EQ(peer.Ask("mutex-close shared"), "closed");
    EXPECT_TRUE(NamedMutex::Exists("shared"));
    mine.reset();
    EXPECT_FALSE(NamedMutex::Exists("shared"));

    // The flag is preset to true so that the check below proves Create actually wrote false.
    existed = true;
    mine = NamedMutex::Create("shared", &existed);
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(existed);
    EXPECT_EQ(peer.Ask("mutex-create shared"), "existed");
}

TEST(NamedMutexTest, CreateNewSucceedsOnlyWhileNobodyHoldsTheName) {
    // The error is preset so the test can prove CreateNew clears it both when it wins and when it
    // loses.
    std::string error = "stale";
    auto first = NamedMutex::CreateNew("solo", &error);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(error, "");

    error = "stale";
    EXPECT_EQ(NamedMutex::CreateNew("solo", &error), nullptr);
    EXPECT_EQ(error, "") << "losing is not an error";
    Peer peer;
    EXPECT_EQ(peer.Ask("mutex-create-new solo"), "lost");

    first.reset();
    EXPECT_EQ(peer.Ask("mutex-create-new solo"), "won");
    EXPECT_EQ(NamedMutex::CreateNew("solo"), nullptr);
}

TEST(NamedMutexTest, CreateNewRaceBetweenProcessesHasExactlyOneWinner) {
    Peer left;
    Peer right;
    // Each of the 50 rounds uses a fresh name. The answers are compared as a multiset, so either
    // peer may be the winner, but there must always be exactly one.
    for (int round = 0; round < 50; ++round) {
        const std::string name = "race-" + std::to_string(round);
        // Both peers sit in a blocking read; the two lines wake them together.
        left.Send("mutex-create-new " + name);
        right.Send("mutex-create-new " + name);
        const std::string left_answer = left.ReadLine(kAnswerMs).value_or("<none>");
        const std::string right_answer = right.ReadLine(kAnswerMs).value_or("<none>");
        const std::multiset<std::string> answers{left_answer, right_answer};
        ASSERT_EQ(answers, (std::multiset<std::string>{"lost", "won"})) << "round " << round;
        EXPECT_TRUE(NamedMutex::Exists(name));
        // Both handles are closed so that the name's disappearance can be checked before the next
        // round.
        ASSERT_EQ(left.Ask("mutex-close " + name), "closed");
        ASSERT_EQ(right.Ask("mutex-close " + name), "closed");
        EXPECT_FALSE(NamedMutex::Exists(name)) << "round " << round;
    }
}

// Open only joins a mutex that some process still holds. After the holder is killed, our opened
// handle alone keeps the name alive.
TEST(NamedMutexTest, OpenJoinsOnlyAHeldMutex) {
    EXPECT_EQ(NamedMutex::Open("never-made"), nullptr);
    EXPECT_FALSE(NamedMutex::Exists("never-made"));

    Peer peer;
    ASSERT_EQ(peer.Ask("mutex-create held"), "created");
    auto joined = NamedMutex::Open("held");
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->name(), "held");
    peer.Kill();
    EXPECT_TRUE(NamedMutex::Exists("held")) << "an opened handle keeps the name";
    joined.reset();
    // The file stays behind, but nobody holds it any more.
    EXPECT_EQ(NamedMutex::Open("held"), nullptr);
    EXPECT_FALSE(NamedMutex::Exists("held"));
}

// --- Named mutexes: ownership -----------------------------------------------

TEST(NamedMutexLockTest, OwnershipExcludesOtherProcesses) {
    auto mine = NamedMutex::Create("lock");
    ASSERT_NE(mine, nullptr);
    Peer peer;
    ASSERT_EQ(peer.Ask("mutex-create lock"), "existed");

    ASSERT_TRUE(mine->TryLock());
    EXPECT_EQ(peer.Ask("mutex-trylock lock"), "busy");
    // The peer's 50 ms attempt must report a timeout while we own the mutex.
    EXPECT_EQ(peer.Ask("mutex-lock lock 50"), "timeout");
    mine->Unlock();

    EXPECT_EQ(peer.Ask("mutex-trylock lock"), "locked");
    EXPECT_FALSE(mine->TryLock());
    const auto start = Clock::now();
    // Now the peer owns it. A finite Lock must not fail before its full 100 ms have passed.
    EXPECT_FALSE(mine->Lock(100));
    EXPECT_GE(Since(start), milliseconds(100)) << "a finite Lock gave up early";

    ASSERT_EQ(peer.Ask("mutex-unlock lock"), "unlocked");
    EXPECT_TRUE(mine->TryLock());
}

TEST(NamedMutexLockTest, UnlimitedLockWaitsUntilTheOwnerLetsGo) {
    auto mine = NamedMutex::Create("lock");
    ASSERT_NE(mine, nullptr);
    // kInfinite is the unlimited wait, the value the peer receives as -1.
    ASSERT_TRUE(mine->Lock(kInfinite));
    Peer peer;
    ASSERT_EQ(peer.Ask("mutex-create lock"), "existed");
    peer.Send("mutex-lock lock -1");
    // A silent 200 ms shows that the peer is blocked in its unlimited Lock.
    EXPECT_EQ(peer.ReadLine(200), std::nullopt) << "the peer took a lock we own";
    mine->Unlock();
    EXPECT_EQ(peer.ReadLine(kAnswerMs), "locked");
    EXPECT_FALSE(mine->TryLock());
}

TEST(NamedMutexLockTest, FiniteLockSucceedsWhenTheOwnerLetsGoInTime) {
    auto mine = NamedMutex::Create("lock");
    ASSERT_NE(mine, nullptr);
    Peer peer;
    ASSERT_EQ(peer.Ask("mutex-create lock"), "existed");
    ASSERT_EQ(peer.Ask("mutex-trylock lock"), "locked");
    std::string unlock_answer;
    // This thread's id is captured before the helper starts, so the helper can wait until this
    // thread is actually blocked in Lock. Only then does it have the peer unlock. If that wait
    // fails, unlock_answer stays empty and the final check fails.
    const pid_t locker = test::ThreadId();
    std::thread releaser([&] {
        // Lets go only once our Lock waits.
        if (test::WaitUntilBlocked(locker)) {
            unlock_answer = peer.Ask("mutex-unlock lock");
        }
    });
    EXPECT_TRUE(mine->Lock(kAnswerMs));
    releaser.join();
    EXPECT_EQ(unlock_answer, "unlocked");
}

TEST(NamedMutexLockTest, OwnershipOfAKilledProcessIsReleased) {
    auto mine = NamedMutex::Create("lock");
    ASSERT_NE(mine, nullptr);
    Peer peer;
    ASSERT_EQ(peer.Ask("mutex-create lock"), "existed");
    ASSERT_EQ(peer.Ask("mutex-trylock lock"), "locked");
    EXPECT_FALSE(mine->TryLock());
    // Killing the owner must release its ownership without any Unlock call.
    peer.Kill();
    EXPECT_TRUE(mine->TryLock());
}

TEST(NamedMutexLockTest, HandlesInOneProcessExcludeEachOther) {
    auto first = NamedMutex::Create("local");
    auto second = NamedMutex::Create("local");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The owner's second TryLock must succeed, and a single Unlock below must still free the mutex
    // for the second handle.
    ASSERT_TRUE(first->TryLock());
    EXPECT_TRUE(first->TryLock()) << "the owner asking again still owns it";
    EXPECT_FALSE(second->TryLock());
    EXPECT_FALSE(second->Lock(20));
    first->Unlock();
    EXPECT_TRUE(second->TryLock());
    // Destroying the owning handle must release ownership for the other handle.
    second.reset();  // destruction lets go of ownership
    EXPECT_TRUE(first->TryLock());
}

// --- Named events -------------------------------------------------------------

struct CrossProcessEventCase {
    EventReset reset;
    // Records whether the event still reads as set after one successful wait. It is true for the
    // manual case and false for the auto case.
    bool set_after_wait;
};

// Prints only the reset mode, because set_after_wait follows from it in both instantiated cases.
void PrintTo(const CrossProcessEventCase& c, std::ostream* out) {
    *out << (c.reset == EventReset::kManual ? "manual" : "auto");
}

class NamedEventResetTest : public ::testing::TestWithParam<CrossProcessEventCase> {};

TEST_P(NamedEventResetTest, SetFromAnotherProcessEndsTheWait) {
    auto event = NamedEvent::Create("refresh", GetParam().reset);
    ASSERT_NE(event, nullptr);
    EXPECT_FALSE(event->Wait(0));
    Peer peer;
    ASSERT_EQ(peer.Ask("event-set-by-name refresh"), "set");
    EXPECT_TRUE(event->Wait(kAnswerMs));
    // A manual event stays set after the wait, while an auto event consumes the signal.
    EXPECT_EQ(event->Wait(0), GetParam().set_after_wait);
    event->Reset();
    EXPECT_FALSE(event->Wait(0));
}

TEST_P(NamedEventResetTest, WaitInAnotherProcessEndsWhenSetFromHere) {
    Peer peer;
    const std::string mode = GetParam().reset == EventReset::kManual ? "manual" : "auto";
    ASSERT_EQ(peer.Ask("event-create refresh " + mode), "ready");
    peer.Send("event-wait refresh " + std::to_string(kAnswerMs));
    // The peer may or may not have started waiting yet. The event keeps the set either way, so its
    // answer must be "signalled".
    EXPECT_TRUE(NamedEvent::SetByName("refresh"));
    EXPECT_EQ(peer.ReadLine(kAnswerMs), "signalled");
    EXPECT_EQ(peer.Ask("event-wait refresh 0"),
              GetParam().set_after_wait ? "signalled" : "timeout");
}

INSTANTIATE_TEST_SUITE_P(Resets, NamedEventResetTest,
                         ::testing::Values(CrossProcessEventCase{EventReset::kManual, true},
                                           CrossProcessEventCase{EventReset::kAuto, false}),
                         [](const auto& info) {
                             return info.param.reset == EventReset::kManual ? "Manual" : "Auto";
                         });

// Three sets by name and one through the handle must add up to a single signal for an auto event.
TEST(NamedEventTest, SeveralSetsBeforeAnAutoWaitCountOnce) {
    auto event = NamedEvent::Create("refresh", EventReset::kAuto);
    ASSERT_NE(event, nullptr);
    Peer peer;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(peer.Ask("event-set-by-name refresh"), "set");
    }
    event->Set();
    EXPECT_TRUE(event->Wait(0));
    EXPECT_FALSE(event->Wait(0));
}

TEST(NamedEventTest, SetByNameAnswersFalseWhenNobodyHoldsTheEvent) {
    EXPECT_FALSE(NamedEvent::SetByName("never-made"));

    Peer peer;
    ASSERT_EQ(peer.Ask("event-create gone auto"), "ready");
    EXPECT_TRUE(NamedEvent::SetByName("gone"));
    peer.Kill();
    EXPECT_FALSE(NamedEvent::SetByName("gone"));

    // The signal left unconsumed went with the last holder.
    auto again = NamedEvent::Create("gone", EventReset::kAuto);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->Wait(0));
    again.reset();
    EXPECT_FALSE(NamedEvent::SetByName("gone"));
}

TEST(NamedEventTest, OnlyOneOfTwoWaitingProcessesTakesAnAutoSignal) {
    Peer first;
    Peer second;
    ASSERT_EQ(first.Ask("event-create shared auto"), "ready");
    ASSERT_EQ(second.Ask("event-create shared auto"), "ready");
    // Each peer waits 1000 ms, well within kAnswerMs. Even if the set lands before either wait
    // starts, the auto event lets only one wait take it, so one peer answers "signalled" and the
    // other times out.
    first.Send("event-wait shared 1000");
    second.Send("event-wait shared 1000");
    ASSERT_TRUE(NamedEvent::SetByName("shared"));
    const std::multiset<std::string> answers{first.ReadLine(kAnswerMs).value_or("<none>"),
                                             second.ReadLine(kAnswerMs).value_or("<none>")};
    EXPECT_EQ(answers, (std::multiset<std::string>{"signalled", "timeout"}));
}

TEST(NamedEventTest, WaitTimesOut) {
    auto event = NamedEvent::Create("quiet", EventReset::kAuto);
    ASSERT_NE(event, nullptr);
    const auto start = Clock::now();
    EXPECT_FALSE(event->Wait(100));
    EXPECT_GE(Since(start), milliseconds(100));
}

TEST(NamedEventTest, JoiningKeepsTheStateOfTheExistingEvent) {
    auto maker = NamedEvent::Create("initial", EventReset::kManual, true);
    ASSERT_NE(maker, nullptr);
    EXPECT_TRUE(maker->Wait(0)) << "initially set";
    maker->Reset();
    // The joiner asks for an initial set state, but the existing unset state must stay.
    auto joiner = NamedEvent::Create("initial", EventReset::kManual, true);
    ASSERT_NE(joiner, nullptr);
    EXPECT_FALSE(maker->Wait(0)) << "a joiner's initial state must not apply";
    joiner->Set();
    EXPECT_TRUE(maker->Wait(0));
}

// --- Unnamed events and WaitForAny ------------------------------------------

class EventResetTest : public ::testing::TestWithParam<EventReset> {};

TEST_P(EventResetTest, SetWaitAndReset) {
    const bool manual = GetParam() == EventReset::kManual;
    Event event(GetParam());
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    // After two Sets and one successful wait, only a manual event still reads as set.
    EXPECT_EQ(event.IsSet(), manual) << "two Sets count as one signal";
    event.Set();
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    // A second constructor argument of true starts the event set.
    EXPECT_TRUE(Event(GetParam(), true).IsSet());
}

TEST_P(EventResetTest, OneSetWakesOneAutoWaiterOrEveryManualWaiter) {
    Event event(GetParam());
    std::vector<std::unique_ptr<test::BlockingCall<bool>>> waiters;
    for (int i = 0; i < 2; ++i) {
        // Each BlockingCall runs Wait(500) on its own thread. Blocked confirms that both waiters
        // are waiting before Set, so the Set cannot land ahead of either wait.
        waiters.push_back(
            std::make_unique<test::BlockingCall<bool>>([&event] { return event.Wait(500); }));
    }
    for (auto& waiter : waiters) {
        ASSERT_TRUE(waiter->Blocked());
    }
    event.Set();
    int woken = 0;
    for (auto& waiter : waiters) {
        woken += waiter->Get() ? 1 : 0;
    }
    // With auto reset, the waiter that is not woken times out after 500 ms and counts as 0.
    EXPECT_EQ(woken, GetParam() == EventReset::kManual ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Resets, EventResetTest,
                         ::testing::Values(EventReset::kManual, EventReset::kAuto),
                         [](const auto& info) {
                             return info.param == EventReset::kManual ? "Manual" : "Auto";
                         });

TEST(EventTest, UnlimitedWaitEndsWhenAnotherThreadSets) {
    Event event(EventReset::kAuto);
    const pid_t waiter = test::ThreadId();
    std::thread setter([&] {
        // The setter waits until the main thread is blocked, so the Wait(kInfinite) really has to
        // wait. The result of that wait is ignored here.
        test::WaitUntilBlocked(waiter);
        event.Set();
    });
    EXPECT_TRUE(event.Wait(kInfinite));
    setter.join();
}

TEST(WaitForAnyTest, AnswersTheIndexOfTheSignalledObject) {
    Event first(EventReset::kAuto);
    auto named = NamedEvent::Create("any", EventReset::kAuto);
    ASSERT_NE(named, nullptr);
    Event third(EventReset::kManual);
    // With nothing set, a zero wait returns kWaitTimeout.
    EXPECT_EQ(WaitForAny({&first, named.get(), &third}, 0), kWaitTimeout);

    third.Set();
    EXPECT_EQ(WaitForAny({&first, named.get(), &third}, 0), 2);
    // The manual event at index 2 still reads as set on the second call.
    EXPECT_EQ(WaitForAny({&first, named.get(), &third}, 0), 2) << "manual stays set";
    third.Reset();

    Peer peer;
    ASSERT_EQ(peer.Ask("event-set-by-name any"), "set");
    EXPECT_EQ(WaitForAny({&first, named.get(), &third}, kAnswerMs), 1);
    EXPECT_EQ(WaitForAny({&first, named.get(), &third}, 0), kWaitTimeout) << "auto consumed";

    first.Set();
    third.Set();
    // With indexes 0 and 2 both set, index 0 comes first. The auto event at 0 is consumed by that
    // call, so the next call finds only index 2.
    EXPECT_EQ(WaitForAny({&first, named.get(), &third}, 0), 0) << "lowest index first";
    EXPECT_EQ(WaitForAny({&first, named.get(), &third}, 0), 2);
}

TEST(WaitForAnyTest, TimesOutAndRefusesWhatCannotBeWaitedFor) {
    Event event(EventReset::kAuto);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForAny({&event}, 100), kWaitTimeout);
    EXPECT_GE(Since(start), milliseconds(100));
    // Both an empty list and a null entry are refused with kWaitFailed rather than a wait.
    EXPECT_EQ(WaitForAny({}, kInfinite), kWaitFailed);
    EXPECT_EQ(WaitForAny({&event, nullptr}, 0), kWaitFailed);
}

// --- Named shared memory ------------------------------------------------------

TEST(NamedSharedMemoryTest, SecondProcessJoinsAndSharesTheBytes) {
    bool existed = true;
    // The flag is preset to true so the check proves a new block reports false. A new block must
    // read as all zero bytes.
    auto block = NamedSharedMemory::Create("info", 108, &existed);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(existed);
    ASSERT_EQ(block->size(), 108u);
    auto* bytes = static_cast<unsigned char*>(block->data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 108), std::string(108, '\0'));
    bytes[0] = 0xDE;
    bytes[1] = 0xAD;
    bytes[107] = 0x42;

    Peer peer;
    EXPECT_EQ(peer.Ask("shm-create info 108"), "existed");
    // Index 107 is the last byte of 108. The peer must see the same bytes through its own mapping,
    // and its write at 50 must show up here.
    EXPECT_EQ(peer.Ask("shm-read info 0 2"), "dead");
    EXPECT_EQ(peer.Ask("shm-read info 107 1"), "42");
    ASSERT_EQ(peer.Ask("shm-write info 50 0102"), "written");
    EXPECT_EQ(bytes[50], 0x01);
    EXPECT_EQ(bytes[51], 0x02);
}

class SharedMemoryHolderEndTest : public ::testing::TestWithParam<PeerEnd> {};

TEST_P(SharedMemoryHolderEndTest, AfterTheLastHolderEndsTheBlockIsMadeFresh) {
    Peer peer;
    ASSERT_EQ(peer.Ask("shm-create info 64"), "created");
    // 128 hex digits make 64 bytes of 0xff, filling the whole block.
    ASSERT_EQ(peer.Ask("shm-write info 0 " + std::string(128, 'f')), "written");
    End(peer, GetParam());

    bool existed = true;
    auto block = NamedSharedMemory::Create("info", 64, &existed);
    ASSERT_NE(block, nullptr);
    // Once the only holder has ended, Create must make the block afresh, with the flag false and
    // the contents zeroed.
    EXPECT_FALSE(existed);
    EXPECT_EQ(std::string(static_cast<const char*>(block->data()), 64), std::string(64, '\0'));
}

INSTANTIATE_TEST_SUITE_P(HolderEnds, SharedMemoryHolderEndTest,
                         ::testing::Values(PeerEnd::kExit, PeerEnd::kKill), PeerEndName);

TEST(NamedSharedMemoryTest, JoinerAskingForMoreGrowsTheBlock) {
    Peer peer;
    ASSERT_EQ(peer.Ask("shm-create grow 16"), "created");
    ASSERT_EQ(peer.Ask("shm-write grow 0 aabb"), "written");
    bool existed = false;
    // The joiner asks for 8192 bytes against the peer's 16. The bytes already written must stay,
    // and the whole 8192 must be usable here. The peer still reads within its own 16.
    auto block = NamedSharedMemory::Create("grow", 8192, &existed);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(existed);
    auto* bytes = static_cast<unsigned char*>(block->data());
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(bytes[1], 0xBB);
    bytes[8191] = 7;  // beyond the first holder's size: must not fault
    bytes[2] = 0xCC;
    EXPECT_EQ(peer.Ask("shm-read grow 0 3"), "aabbcc");
}

TEST(NamedSharedMemoryTest, RefusesSizeZero) {
    bool existed = false;
    std::string error;
    EXPECT_EQ(NamedSharedMemory::Create("empty", 0, &existed, &error), nullptr);
    // A size of zero must be refused with an error that mentions "size 0".
    EXPECT_NE(error.find("size 0"), std::string::npos) << error;
}

// --- Names, files and descriptors ---------------------------------------------

std::string LongName(char last) {
    // Gives a name of 301 characters. LongName('1') and LongName('2') differ only in the last
    // character and must still map to separate files.
    return std::string(300, 'x') + last;
}

TEST(NamedObjectNameTest, EveryNameBecomesOneFileInsideTheRuntimeFolder) {
    const std::vector<std::string> names = {"a/b",
                                            "a%2Fb",
                                            "..",
                                            "../escape",
                                            "../../../tmp/x",
                                            "with space",
                                            "Name",
                                            "name",
                                            "{3C3709C3-0798-430b-B003-4D6E00809EB2}",
                                            "7c0-SN:Locked",
                                            "Global\\x",
                                            "",
                                            "\xC3\xBC",
                                            LongName('1'),
                                            LongName('2'),
                                            std::string(150, '/') + "a",
                                            std::string(150, '/') + "b"};
    // A runtime folder of its own, so that only this test's files are in it.
    test::TempDir base("velt-names");
    ScopedEnv env("XDG_RUNTIME_DIR", base.path().string());
    const fs::path runtime = RuntimePath();
    ASSERT_EQ(runtime, base.path() / "velt-cdu");
    auto listing = [](const fs::path& folder) {
        std::set<std::string> entries;
        for (const auto& entry : fs::directory_iterator(folder)) {
            entries.insert(entry.path().filename().string());
        }
        return entries;
    };
    // Snapshots the parent first, so any file placed outside the runtime folder will show up as a
    // difference.
    const auto around_before = listing(runtime.parent_path());

    std::vector<std::unique_ptr<NamedMutex>> mutexes;
    std::vector<std::unique_ptr<NamedEvent>> events;
    std::vector<std::unique_ptr<NamedSharedMemory>> blocks;
    // Each name makes one mutex, one event and one 8-byte block. existed must stay false, or two
    // different names reached the same object.
    for (const std::string& name : names) {
        std::string error;
        bool existed = true;
        mutexes.push_back(NamedMutex::Create(name, &existed, &error));
        ASSERT_NE(mutexes.back(), nullptr) << name << ": " << error;
        EXPECT_FALSE(existed) << "\"" << name << "\" met another name's mutex";
        events.push_back(NamedEvent::Create(name, EventReset::kAuto, false, &error));
        ASSERT_NE(events.back(), nullptr) << name << ": " << error;
        blocks.push_back(NamedSharedMemory::Create(name, 8, &existed, &error));
        ASSERT_NE(blocks.back(), nullptr) << name << ": " << error;
        EXPECT_FALSE(existed) << "\"" << name << "\" met another name's block";
    }

    const auto inside = listing(runtime);
    // Three files per name, one per kind, prove that no two names and no two kinds share a file.
    EXPECT_EQ(inside.size(), 3 * names.size()) << "names that differ must not share a file";
    for (const std::string& entry : inside) {
        EXPECT_LE(entry.size(), 200u) << entry;
        EXPECT_FALSE(fs::is_directory(runtime / entry)) << entry;
    }
    EXPECT_EQ(listing(runtime.parent_path()), around_before) << "a file escaped the folder";
    for (const std::string& name : names) {
        EXPECT_TRUE(NamedMutex::Exists(name)) << name;
        EXPECT_TRUE(NamedEvent::SetByName(name)) << name;
    }
    // Names close to those used must stay unknown: a replaced character, a change of case, or a
    // third long name with the same prefix.
    EXPECT_FALSE(NamedMutex::Exists("a_b"));
    EXPECT_FALSE(NamedMutex::Exists("NAME"));
    EXPECT_FALSE(NamedMutex::Exists(LongName('3')));
}

TEST(NamedObjectFileTest, ChildProcessesDoNotInheritHandles) {
    auto mutex = NamedMutex::Create("inherit");
    auto event = NamedEvent::Create("inherit", EventReset::kAuto);
    bool existed = false;
    auto block = NamedSharedMemory::Create("inherit", 16, &existed);
    ASSERT_TRUE(mutex && event && block);
    // The peer starts while we hold all three objects. If it had inherited their descriptors, they
    // would keep the names alive after our resets below.
    Peer peer;  // started while we hold all three
    ASSERT_EQ(peer.Ask("mutex-exists inherit"), "yes");
    mutex.reset();
    event.reset();
    block.reset();
    EXPECT_EQ(peer.Ask("mutex-exists inherit"), "no");
    EXPECT_EQ(peer.Ask("event-set-by-name inherit"), "nobody");
    EXPECT_EQ(peer.Ask("shm-create inherit 16"), "created");
}

TEST(NamedObjectFileTest, RefusedRuntimeFolderGivesNullAndSaysWhy) {
    test::TempDir base("velt-refused");
    const fs::path folder = base.path() / "velt-cdu";
    // The folder is created with 0700 and then switched to 0755, which must be refused. chmod sets
    // the exact mode whatever the umask did to mkdir.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ScopedEnv env("XDG_RUNTIME_DIR", base.path().string());

    // The error must name both the folder path and its mode.
    auto says_why = [&](const std::string& error) {
        return error.find(folder.string()) != std::string::npos &&
               error.find("0755") != std::string::npos;
    };
    std::string error;
    bool existed = false;
    EXPECT_EQ(NamedMutex::Create("x", &existed, &error), nullptr);
    EXPECT_TRUE(says_why(error)) << error;
    error.clear();
    EXPECT_EQ(NamedMutex::CreateNew("x", &error), nullptr);
    EXPECT_TRUE(says_why(error)) << error;
    error.clear();
    EXPECT_EQ(NamedEvent::Create("x", EventReset::kAuto, false, &error), nullptr);
    EXPECT_TRUE(says_why(error)) << error;
    error.clear();
    EXPECT_EQ(NamedSharedMemory::Create("x", 8, &existed, &error), nullptr);
    EXPECT_TRUE(says_why(error)) << error;
    EXPECT_EQ(NamedMutex::Open("x"), nullptr);
    EXPECT_FALSE(NamedMutex::Exists("x"));
    EXPECT_FALSE(NamedEvent::SetByName("x"));

    // Refusal must leave the folder untouched: no files created in it and its mode unchanged.
    EXPECT_TRUE(fs::is_empty(folder)) << "a refused folder must not be used";
    struct stat st {};
    // Masking with 07777 keeps only the permission and special bits, dropping the file type bits.
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "a refused folder must not be changed";
}

}  // namespace
}  // namespace velt::platform
