/*
 * Tests CPackageWorker's thread, polling schedule, LED requests and stopping against a
 * ManualPollTimer and a FakeController. WorkerTest installs its shared timer as the process's poll
 * timer in SetUp and removes it in TearDown, so every worker thread waits in virtual time.
 * RunUntil steps that time in settled 10 ms advances, so each due poll has run before the next
 * step. ProbeWorker records each poll's virtual time and argument, and can run a test action
 * inside the poll, such as sending an LED request while the controller window's thread is busy.
 */
#include "modsdk/package_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/log_writer.h"
#include "common/module_interface.h"
#include "fake_controller.h"
#include "manual_poll_timer.h"
#include "platform/named_objects.h"
#include "test_support/sync.h"
#include "test_support/temp_dir.h"

namespace {

using velt::test::FakeController;
using velt::test::ManualPollTimer;
using velt::test::Notification;
using velt::test::Watchdog;

// A worker that records its polls (virtual time and argument) and runs the
// test's action in each.
class ProbeWorker : public CPackageWorker {
public:
    // Equality is defaulted so that a vector of records compares to an expected list in one
    // EXPECT_EQ.
    struct PollRecord {
        int64_t at_ms;
        int32_t argument;
        bool operator==(const PollRecord&) const = default;
    };

    ProbeWorker(int32_t device_id, const ManualPollTimer& timer)
        : CPackageWorker(1, device_id), timer_(timer) {}
    // Stops the thread before ProbeWorker's own members are destroyed, because the thread calls
    // Poll, which uses polls_ and on_poll.
    ~ProbeWorker() override { EnableThread(0, 0); }

    // Set before the thread starts.
    std::function<void(ProbeWorker&)> on_poll;

    std::vector<PollRecord> polls() const {
        std::lock_guard lock(polls_mutex_);
        return polls_;
    }

protected:
    // The lock is released before the action runs, so an action that blocks does not hold
    // polls_mutex_ while the test reads polls().
    void Poll(int32_t argument) override {
        {
            std::lock_guard lock(polls_mutex_);
            polls_.push_back({timer_.now_ms(), argument});
        }
        if (on_poll) on_poll(*this);
    }

private:
    const ManualPollTimer& timer_;
    mutable std::mutex polls_mutex_;  // guards polls_
    std::vector<PollRecord> polls_;
};

class WorkerTest : public ::testing::Test {
protected:
    // Workers made after this use timer_ for their waits; TearDown clears it so that no test
    // leaves its timer installed.
    void SetUp() override { velt::modsdk::SetPollTimer(timer_); }
    void TearDown() override { velt::modsdk::SetPollTimer(nullptr); }

    // Runs the worker's thread on virtual time up to `until_ms`, in steps.
    void RunUntil(int64_t until_ms) {
        while (timer_->now_ms() < until_ms) ASSERT_TRUE(timer_->AdvanceAndSettle(10));
    }

    // A shared_ptr because SetPollTimer takes one; the fixture keeps its own reference for the
    // test's Advance calls.
    std::shared_ptr<ManualPollTimer> timer_ = std::make_shared<ManualPollTimer>();
    Watchdog watchdog_;
};

// ---- the worker thread -----------------------------------------------------

TEST_F(WorkerTest, EnableThreadStartsOneThreadAndStopsItOnce) {
    ProbeWorker worker(0x10, *timer_);
    EXPECT_EQ(worker.EnableThread(0, 0), 0) << "stopping a worker that never ran";

    // The first enable answers 1 and starts the thread; a second enable while it runs answers 0.
    EXPECT_EQ(worker.EnableThread(1, 0), 1);
    EXPECT_EQ(worker.EnableThread(1, 0), 0);
    EXPECT_TRUE(worker.running());
    // Waits until the thread has begun its first wait, so that the following advances reach it.
    ASSERT_TRUE(timer_->WaitForWaits(1));
    RunUntil(1000);
    // thread_count counts distinct thread ids that ever waited, so a second thread would show as
    // 2.
    EXPECT_EQ(timer_->thread_count(), 1u) << "a second EnableThread started another thread";

    EXPECT_EQ(worker.EnableThread(0, 0), 1);
    EXPECT_FALSE(worker.running());
    EXPECT_EQ(worker.EnableThread(0, 0), 0);
    const auto polls_when_stopped = worker.polls().size();
    // Time moved after the stop must bring no further poll.
    timer_->Advance(1000);
    EXPECT_EQ(worker.polls().size(), polls_when_stopped);
}

TEST_F(WorkerTest, PollsFirstAfter500MsThenEvery250MsWithTheThreadArgument) {
    ProbeWorker worker(0x10, *timer_);
    ASSERT_EQ(worker.EnableThread(1, 42), 1);
    ASSERT_TRUE(timer_->WaitForWaits(1));
    // Stepping to 1100 ms passes the deadlines at 500, 750 and 1000 ms; the next, at 1250, is not
    // reached.
    RunUntil(1100);

    const std::vector<ProbeWorker::PollRecord> expected = {{500, 42}, {750, 42}, {1000, 42}};
    EXPECT_EQ(worker.polls(), expected);
    const std::vector<int> waits = timer_->timeouts();
    // At least four waits: the first of 500 ms, then one of 250 ms after each of the three polls.
    ASSERT_GE(waits.size(), 4u);
    EXPECT_EQ(waits[0], 500);
    for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], 250) << "wait " << i;
}

TEST_F(WorkerTest, AWorkerStoppedBeforeItsFirstPollNeverPolls) {
    ProbeWorker worker(0x10, *timer_);
    ASSERT_EQ(worker.EnableThread(1, 0), 1);
    ASSERT_TRUE(timer_->WaitForWaits(1));
    // 490 ms is one 10 ms step short of the first deadline at 500.
    RunUntil(490);
    EXPECT_EQ(worker.EnableThread(0, 0), 1);
    // The stopped thread must not poll even when time then passes the deadline.
    timer_->Advance(1000);
    EXPECT_TRUE(worker.polls().empty());
}

TEST_F(WorkerTest, APollThatThrowsDoesNotEndTheThread) {
    ProbeWorker worker(0x10, *timer_);
    // Every poll throws, yet the thread still polls at 500, 750 and 1000 ms.
    worker.on_poll = [](ProbeWorker&) { throw std::runtime_error("poll failed"); };
    ASSERT_EQ(worker.EnableThread(1, 0), 1);
    ASSERT_TRUE(timer_->WaitForWaits(1));
    RunUntil(1000);
    EXPECT_EQ(worker.polls().size(), 3u);
}

// ---- LED requests ----------------------------------------------------------

TEST_F(WorkerTest, AnLedRequestCarriesTheDeviceAndLedAndStateAsTheControllerReadsThem) {
    FakeController controller;
    struct Case {
        int32_t device, led, state;
        velt::platform::WParam wparam;
        velt::platform::LParam lparam;
    };
    // wparam is the device id unchanged. lparam carries the LED in its low 16 bits and the state
    // in its high 16 bits. In the last case 0x12345 keeps 0x2345 and -1 keeps 0xFFFF, which gives
    // 0xFFFF2345.
    const Case cases[] = {
        {0x1234, 3, 1, 0x1234, 0x00010003},
        {0x00C0FFEE, 254, 0, 0x00C0FFEE, 0x000000FE},
        {7, 253, 1, 7, 0x000100FD},
        // Only 16 bits of each travel; the value stays a positive 32-bit one.
        {7, 0x12345, -1, 7, 0xFFFF2345},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // A fresh worker for each case, because the device id is fixed at construction.
        ProbeWorker worker(c.device, *timer_);
        const auto before = controller.requests().size();
        // No thread is started here, so the request runs on the test's own thread.
        worker.SendLEDRequest(c.led, c.state);
        const auto requests = controller.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().wparam, c.wparam);
        EXPECT_EQ(requests.back().lparam, c.lparam);
    }
}

TEST_F(WorkerTest, AnLedRequestSucceedsOnlyWhenTheControllerAnswersOne) {
    FakeController controller;
    ProbeWorker worker(0x10, *timer_);
    // Pairs of controller answer and expected result. Only an answer of exactly 1 gives 1; zero,
    // other positive values and negatives all give 0.
    const std::pair<velt::platform::LResult, uint8_t> cases[] = {
        {0, 0}, {1, 1}, {6, 0}, {1074, 0}, {-3, 0}};
    for (const auto& [answer, result] : cases) {
        controller.SetAnswer(answer);
        EXPECT_EQ(worker.SendLEDRequest(1, 1), result) << "controller answered " << answer;
    }
}

TEST_F(WorkerTest, WithoutTheControllerWindowARequestIsLoggedAndDropped) {
    // The controller logs: the worker's writer is on from the start.
    auto logging = velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName);
    ASSERT_NE(logging, nullptr);
    ProbeWorker worker(0x10, *timer_);
    // A window of the right class with another caption is not the controller.
    FakeController other("VELT-Pultrix (other)");

    EXPECT_EQ(worker.SendLEDRequest(1, 1), 0);
    EXPECT_EQ(worker.SendLEDRequest(4, 0), 0);
    EXPECT_TRUE(other.requests().empty());

    // Each failed window lookup must add one log line naming CPackageWorker, so the two requests
    // give two matches.
    const std::string log =
        velt::test::ReadFile(velt::log::CompanyFolder("VELT-CDU") + "/VELT-CDU");
    const std::regex line(
        R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d 1 [0-9a-f]{8} \[ {11}CPackageWorker\] Unable to locate the VELT-Pultrix window\.\n)");
    const auto count =
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
    EXPECT_EQ(count, 2) << log;

    // The window is looked up anew for every request.
    FakeController controller;
    controller.SetAnswer(1);
    EXPECT_EQ(worker.SendLEDRequest(1, 1), 1);
    EXPECT_EQ(controller.requests().size(), 1u);
}

// ---- stopping a worker that waits for the controller -----------------------

TEST_F(WorkerTest, TheControllerWindowCanStopAWorkerThatWaitsForIt) {
    FakeController controller;
    controller.SetAnswer(1);
    ProbeWorker worker(0x10, *timer_);
    Notification sending;
    std::atomic<int> send_result{-1};
    // Signals first, then sends one LED request to the window; the send blocks until the window
    // thread handles it.
    worker.on_poll = [&](ProbeWorker& self) {
        sending.Notify();
        send_result = self.SendLEDRequest(1, 1);
    };
    // The window thread is busy with the controller's own work - taking the
    // board out of service - when the worker's request comes.
    Notification busy;
    Notification stopped;
    std::atomic<int> stop_result{-1};
    // Posted to the window thread. It waits until the worker is inside its send, then stops the
    // worker from that thread, which must keep handling the worker's request while it waits for
    // the thread to end.
    ASSERT_TRUE(controller.Post([&] {
        busy.Notify();
        if (!sending.WaitFor()) return;
        stop_result = worker.EnableThread(0, 0);
        stopped.Notify();
    }));
    // Sent work runs before posted work: the request must not come before the task runs.
    ASSERT_TRUE(busy.WaitFor());
    // The worker starts only once the window thread is busy, so its request arrives while the
    // posted task runs.
    ASSERT_EQ(worker.EnableThread(1, 0), 1);
    ASSERT_TRUE(timer_->WaitForWaits(1));
    // Reaches the first poll deadline at 500 ms.
    timer_->Advance(500);

    ASSERT_TRUE(stopped.WaitFor()) << "the stop did not return";
    EXPECT_EQ(stop_result, 1);
    EXPECT_EQ(send_result, 1) << "the request was not handled while the window thread waited";
    EXPECT_EQ(controller.requests().size(), 1u);
    EXPECT_EQ(worker.polls().size(), 1u);
}

TEST_F(WorkerTest, ARequestThatMeetsAControllerShuttingDownFailsAndTheWorkerStops) {
    FakeController controller;
    ProbeWorker worker(0x10, *timer_);
    Notification gate;
    Notification sending;
    Notification sent;
    std::atomic<int> send_result{-1};
    worker.on_poll = [&](ProbeWorker& self) {
        sending.Notify();
        send_result = self.SendLEDRequest(1, 1);
        sent.Notify();
    };
    // The window thread is busy when the request comes, and its loop ends.
    Notification busy;
    // Blocks the window thread on gate, so the request cannot be handled before Quit.
    ASSERT_TRUE(controller.Post([&] {
        busy.Notify();
        gate.WaitFor();
    }));
    ASSERT_TRUE(busy.WaitFor());
    ASSERT_EQ(worker.EnableThread(1, 0), 1);
    ASSERT_TRUE(timer_->WaitForWaits(1));
    timer_->Advance(500);
    ASSERT_TRUE(sending.WaitFor());
    // Quit comes while the request is pending; the send must then return rather than keep waiting.
    controller.Quit();

    ASSERT_TRUE(sent.WaitFor()) << "the request still waits for a controller that has ended";
    EXPECT_EQ(send_result, 0);
    EXPECT_TRUE(controller.requests().empty());
    // Frees the window thread only after the send has returned; the worker then stops normally and
    // the stop answers 1.
    gate.Notify();
    EXPECT_EQ(worker.EnableThread(0, 0), 1);
}

}  // namespace
