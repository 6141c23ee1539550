// The keystroke workers and application classes under a private Xvfb: the
// CDU window search, what each variant types, and the lock-key monitor.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log_writer.h"
#include "fake_controller.h"
#include "keyfeed/keyfeed_apps.h"
#include "keyfeed/package_variants.h"
#include "manual_poll_timer.h"
#include "platform/profile_file.h"
#include "test_support/sync.h"
#include "test_support/temp_dir.h"
#include "x11_test_rig.h"

namespace {

using velt::platform::x11::LockKey;
using velt::test::Describe;
using velt::test::FakeController;
using velt::test::KeyRecorder;
using velt::test::ManualPollTimer;
using Lines = std::vector<std::string>;

// Drives the keystroke workers and the Airbus and Thales application classes against a private X
// server. KeyRecorder windows play the CDU program, and a ManualPollTimer replaces real time. A
// key goes through ProcessInput: the worker searches for a window by class and title, caches it,
// and types the switch's script, which the recorder reports as press and release lines. A separate
// poll thread reads the lock keys and sends LED requests that a FakeController collects. kDevice
// is 0x1234, which the worker logs in decimal as 4660; kDevice + 1 appears as 4661.
constexpr int32_t kDevice = 0x1234;
const std::vector<std::string> kPmClass = {"--class", "ThunderRT6FormDC"};

// Builds KeyRecorder arguments for a window with the given title and WM class; --no-focus keeps it
// from taking the focus, so it receives keys only when a worker targets it by window.
std::vector<std::string> CduWindow(const std::string& title,
                                   const std::string& window_class = "ThunderRT6FormDC") {
    return {"--class", window_class, "--title", title, "--no-focus"};
}

class KeyfeedWorkerTest : public ::testing::Test {
protected:
    // Every test needs the private server, and the poll timer is installed before any worker
    // exists, so each worker's poll thread waits on the manual timer.
    void SetUp() override {
        ASSERT_TRUE(server_.Started());
        velt::modsdk::SetPollTimer(timer_);
    }
    // Runs after the test body, whose local workers have already been destroyed by then.
    void TearDown() override { velt::modsdk::SetPollTimer(nullptr); }

    // Builds a worker of any variant from the given constructor arguments and points its log at
    // worker.log in the test's temp directory, which Log() reads back; workers made directly with
    // MakeKeyfeedWorker skip this setup.
    template <typename T, typename... Args>
    std::unique_ptr<T> Make(Args... args) {
        auto worker = MakeKeyfeedWorker<T>(args...);
        worker->SetLogPath((log_dir_.path() / "worker.log").string());
        worker->SetLogEnabled(1);
        return worker;
    }

    // Reads the whole file on each call, so a check sees every line written so far.
    std::string Log() { return velt::test::ReadFile(log_dir_.path() / "worker.log"); }

    // Runs the worker threads on virtual time for `ms` more.
    void RunFor(int ms) {
        // Advances in 250 ms steps and waits for the threads to settle after each one; a length
        // that is not a multiple of 250 rounds up, so RunFor(100) advances 250 ms.
        for (int step = 0; step < ms; step += 250) ASSERT_TRUE(timer_->AdvanceAndSettle(250));
    }

    velt::test::Watchdog watchdog_;
    velt::test::PrivateXServer server_;
    std::shared_ptr<ManualPollTimer> timer_ = std::make_shared<ManualPollTimer>();
    velt::test::TempDir log_dir_{"velt-keyfeed"};
};

// Of four candidate windows, a usage picks the one whose class and title prefix both match,
// compared without regard to case. Usage 1 matches the lower-case captain window and usage 2 the
// RMCDU one. Neither matches the wrong-class window or the title that is shorter than the prefix.
TEST_F(KeyfeedWorkerTest, EachUsageFindsItsWindowByClassAndTitlePrefix) {
    KeyRecorder other(CduWindow("Project Magenta MCDU", "SomethingElse"));
    KeyRecorder right(CduWindow("Project Magenta RMCDU"));
    KeyRecorder left(CduWindow("project magenta mcdu (captain)", "thunderrt6formdc"));
    KeyRecorder shorter(CduWindow("Project Magenta"));
    ASSERT_TRUE(other.Ready() && right.Ready() && left.Ready() && shorter.Ready());
    auto captain = Make<CPackageProjectMagentaAirbus>(1, kDevice, 0);
    auto first_officer = Make<CPackageProjectMagentaAirbus>(2, kDevice + 1, 0);

    // Switch 13 types 'a' and switch 12 types 'b', so the recorded lines also show which worker
    // reached which window.
    captain->ProcessInput(kDevice, 13, 1);
    first_officer->ProcessInput(kDevice + 1, 12, 1);
    EXPECT_EQ(captain->cdu_window(), left.window());
    EXPECT_EQ(first_officer->cdu_window(), right.window());
    EXPECT_EQ(Describe(left.Take()), (Lines{"press a", "release a"}));
    EXPECT_EQ(Describe(right.Take()), (Lines{"press b", "release b"}));
    EXPECT_TRUE(other.Take().empty());
    EXPECT_TRUE(shorter.Take().empty());
    const std::string log = Log();
    // 4660 is kDevice in decimal; the line gives the title prefix and the class that usage 1
    // searches for.
    EXPECT_NE(log.find("Device 4660 data: \"Project Magenta MCDU\" [ThunderRT6FormDC]"),
              std::string::npos);
    EXPECT_NE(
        log.find("Device 4661 found a matching class, checking title [Project Magenta RMCDU]"),
        std::string::npos);
    EXPECT_NE(log.find("sendText returned TRUE"), std::string::npos);
}

TEST_F(KeyfeedWorkerTest, OnlyPressesOfSwitchesWithAScriptType) {
    KeyRecorder cdu(CduWindow("Project Magenta MCDU"));
    ASSERT_TRUE(cdu.Ready());
    auto worker = Make<CPackageProjectMagentaAirbus>(1, kDevice, 0);
    // Releases (0), direction 2, and presses of switches 24, 0 and 73 all type nothing; only
    // direction 1 on a switch that has a script types anything.
    const std::pair<int32_t, int32_t> changes[] = {{13, 0}, {24, 1}, {0, 1},
                                                   {0, 0},  {73, 1}, {13, 2}};
    for (const auto& [number, direction] : changes)
        worker->ProcessInput(kDevice, number, direction);
    EXPECT_TRUE(cdu.Take().empty());
    // A press without a script still looks for the window.
    EXPECT_EQ(worker->cdu_window(), cdu.window());
    worker->ProcessInput(kDevice, 13, 1);
    EXPECT_EQ(Describe(cdu.Take()), (Lines{"press a", "release a"}));
}

// The cached window is not final: once the first window closes, the next press searches again and
// takes the new window with the same title.
TEST_F(KeyfeedWorkerTest, ANewWindowIsFoundAfterTheProgramRestarts) {
    auto worker = Make<CPackageProjectMagentaAirbus>(1, kDevice, 0);
    worker->ProcessInput(kDevice, 13, 1);  // nothing to find yet
    EXPECT_NE(Log().find("Device 4660 did not find any CDU windows"), std::string::npos);
    auto first = std::make_unique<KeyRecorder>(CduWindow("Project Magenta MCDU"));
    worker->ProcessInput(kDevice, 13, 1);
    EXPECT_EQ(Describe(first->Take()), (Lines{"press a", "release a"}));
    // Destroying the recorder closes its window, as when the CDU program exits.
    first.reset();
    KeyRecorder second(CduWindow("Project Magenta MCDU"));
    ASSERT_TRUE(second.Ready());
    worker->ProcessInput(kDevice, 12, 1);
    EXPECT_EQ(worker->cdu_window(), second.window());
    EXPECT_EQ(Describe(second.Take()), (Lines{"press b", "release b"}));
}

TEST_F(KeyfeedWorkerTest, TheVariantsTypeTheirOwnScripts) {
    using Factory = std::function<std::unique_ptr<CPackageProjectMagenta>()>;
    struct Case {
        const char* what;
        Factory make;
        int32_t number;
        Lines events;
    };
    // Control then F10; the later events carry state 0x4, X11's Control mask, because Control is
    // still held.
    const Lines ctrl_f10 = {"press Control_L", "press F10 state=0x4", "release F10 state=0x4",
                            "release Control_L state=0x4"};
    // Switch 13 types the same 'a' for Thales as for Airbus, while 22 and 71 differ between them.
    // Switch 14 has no script for Thales but gives Alt+F11 for AST, where state 0x8 is the Mod1
    // mask. The AST factory takes no third argument.
    const Case cases[] = {
        {"Airbus 1", [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbus>(1, kDevice, 0); },
         1, ctrl_f10},
        {"Airbus 22",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbus>(1, kDevice, 0); },
         22,
         {"press Down", "release Down"}},
        {"Airbus 71",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbus>(1, kDevice, 0); },
         71,
         {}},
        {"Thales 22",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbusThales>(1, kDevice, 0); },
         22,
         {"press Up", "release Up"}},
        {"Thales 71",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbusThales>(1, kDevice, 0); },
         71,
         {"press Down", "release Down"}},
        {"Thales 14",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbusThales>(1, kDevice, 0); },
         14,
         {}},
        {"Thales 51",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbusThales>(1, kDevice, 0); },
         51,
         {"press space", "release space"}},
        {"Thales 13 (Airbus row)",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbusThales>(1, kDevice, 0); },
         13,
         {"press a", "release a"}},
        {"AST 14",
         [] { return MakeKeyfeedWorker<CPackageASTAirbus>(1, kDevice); },
         14,
         {"press Alt_L", "press F11 state=0x8", "release F11 state=0x8",
          "release Alt_L state=0x8"}},
        {"AST 2", [] { return MakeKeyfeedWorker<CPackageASTAirbus>(1, kDevice); }, 2, ctrl_f10},
    };
    KeyRecorder airbus(CduWindow("Project Magenta MCDU"));
    KeyRecorder ast(CduWindow("AST A320 MCDU"));
    ASSERT_TRUE(airbus.Ready() && ast.Ready());
    // Each case builds a fresh worker, which is destroyed at the end of the iteration. The two
    // windows' lines are joined, so a case passes only if exactly the expected lines arrive across
    // both windows, whichever one the variant targets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto worker = c.make();
        worker->ProcessInput(kDevice, c.number, 1);
        // Kind 4 synthesises the modifiers too; they reach nobody here.
        Lines events = Describe(airbus.Take());
        for (const auto& line : Describe(ast.Take())) events.push_back(line);
        EXPECT_EQ(events, c.events);
    }
}

// With the third constructor argument set to 1, the worker searches for no window and types into
// whichever window has the focus. Here that is the recorder made without --no-focus, and its lines
// carry the synthesised mark.
TEST_F(KeyfeedWorkerTest, NoWindowModeTypesIntoTheFocusedWindow) {
    KeyRecorder cdu(CduWindow("Project Magenta CDU"));  // never used in this mode
    KeyRecorder focused;
    ASSERT_TRUE(cdu.Ready() && focused.Ready());
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CPackageProjectMagenta>()> make;
        int32_t number;
        Lines events;
    };
    const Case cases[] = {
        {"Boeing 1",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaBoeing>(1, kDevice, 1); },
         1,
         {"press Return synthesised", "release Return synthesised"}},
        {"Boeing 52",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaBoeing>(1, kDevice, 1); },
         52,
         {"press space synthesised", "release space synthesised"}},
        {"Airbus 13",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbus>(1, kDevice, 1); },
         13,
         {"press a synthesised", "release a synthesised"}},
        {"Thales 14",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbusThales>(1, kDevice, 1); },
         14,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto worker = c.make();
        // All cases share front.log, which is read once after the loop.
        worker->SetLogPath((log_dir_.path() / "front.log").string());
        worker->SetLogEnabled(1);
        worker->ProcessInput(kDevice, c.number, 1);
        // The release after each press must add nothing to the focused window's lines.
        worker->ProcessInput(kDevice, c.number, 0);
        EXPECT_EQ(Describe(focused.Take()), c.events);
        EXPECT_EQ(worker->cdu_window(), velt::platform::x11::kNoWindow);
    }
    EXPECT_TRUE(cdu.Take().empty());
    // No search and no delivery line in this mode; only the monitor's start.
    const std::string log = velt::test::ReadFile(log_dir_.path() / "front.log");
    EXPECT_EQ(log.find("CDU window"), std::string::npos);
    EXPECT_EQ(log.find("sendText"), std::string::npos);
}

TEST_F(KeyfeedWorkerTest, ASettingsSectionOverridesTheClassAndTitleOfAUsage) {
    // Under Wine: WM_CLASS is the program's file name and "Wine".
    KeyRecorder wine(
        {"--instance", "pmcdu.exe", "--class", "Wine", "--title", "Captain MCDU", "--no-focus"});
    KeyRecorder builtin(CduWindow("Project Magenta MCDU"));
    ASSERT_TRUE(wine.Ready() && builtin.Ready());
    const std::string settings = KeyfeedSettingsFile();
    std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
    // Usage 1 of the Airbus app now wants class PMCDU.EXE and title prefix Captain; the Wine
    // window meets both through its instance name pmcdu.exe, despite the difference in case.
    ASSERT_TRUE(
        velt::platform::WriteProfileString(settings, "KeyfeedAirbus", "Class1", "PMCDU.EXE"));
    ASSERT_TRUE(velt::platform::WriteProfileString(settings, "KeyfeedAirbus", "Title1", "Captain"));
    // The Thales section sets only Class1, which matches the Wine window's class, so the outcome
    // rests on the built-in title.
    ASSERT_TRUE(velt::platform::WriteProfileString(settings, "KeyfeedThales", "Class1", "Wine"));
    {
        CKeyfeedAirbusApp app;
        ASSERT_EQ(app.Initialize(1, kDevice), 0);
        ASSERT_EQ(app.Initialize(2, kDevice + 1), 0);  // usage 2 keeps the built-in values
        app.ProcessInput(kDevice, 13, 1);
        app.ProcessInput(kDevice + 1, 12, 1);
        EXPECT_EQ(Describe(wine.Take()), (Lines{"press a", "release a"}));
        EXPECT_TRUE(builtin.Take().empty()) << "no RMCDU window: usage 2 finds nothing";
    }
    {
        // Another library's section: only its class is set, the title stays.
        CKeyfeedThalesApp app;
        ASSERT_EQ(app.Initialize(1, kDevice), 0);
        app.ProcessInput(kDevice, 13, 1);
        EXPECT_TRUE(wine.Take().empty()) << "title \"Captain MCDU\" lacks \"Project Magenta MCDU\"";
    }
    // Removed so that tests running after this one read the built-in values again.
    std::remove(settings.c_str());
}

// "device led state" of every request the controller received.
Lines Requests(const FakeController& controller) {
    Lines out;
    for (const auto& r : controller.requests()) {
        out.push_back(std::to_string(r.led()) + " " + std::to_string(r.state()));
    }
    return out;
}

// As LockKeyChangesBecomeLedRequestsAtTheNextPoll shows, LED 1 follows Caps Lock, 3 Num Lock and 4
// Scroll Lock. Airbus and Thales watch 3 and 4, Boeing all three, and AST none. Every variant
// sends 253 1 and 254 1.
TEST_F(KeyfeedWorkerTest, TheFirstPollSendsEachWatchedLockKeyAndBacklightAndDisplay) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CPackageProjectMagenta>()> make;
        Lines first_poll;
    };
    const Case cases[] = {
        {"Airbus",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbus>(1, kDevice, 0); },
         {"3 1", "4 0", "253 1", "254 1"}},
        {"Thales",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaAirbusThales>(1, kDevice, 1); },
         {"3 1", "4 0", "253 1", "254 1"}},
        {"Boeing",
         [] { return MakeKeyfeedWorker<CPackageProjectMagentaBoeing>(1, kDevice, 1); },
         {"1 0", "3 1", "4 0", "253 1", "254 1"}},
        {"AST",
         [] { return MakeKeyfeedWorker<CPackageASTAirbus>(1, kDevice); },
         {"253 1", "254 1"}},
    };
    // Num Lock is on before any worker starts, so the first poll reports 3 1.
    ASSERT_TRUE(velt::test::SetLockKey(LockKey::kNumLock, true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeController controller;
        // The count of earlier waits makes the check below wait for this case's poll thread to
        // block on the timer, not a previous case's thread.
        const auto waits_before = timer_->timeouts().size();
        auto worker = c.make();
        ASSERT_TRUE(timer_->WaitForWaits(waits_before + 1));
        // This is half of the first poll's 500 ms delay.
        RunFor(250);
        EXPECT_TRUE(controller.requests().empty()) << "the first poll comes after 500 ms";
        RunFor(250);
        EXPECT_EQ(Requests(controller), c.first_poll);
        RunFor(1000);
        EXPECT_EQ(Requests(controller), c.first_poll) << "nothing changed, nothing sent";
        for (const auto& r : controller.requests()) EXPECT_EQ(r.device(), kDevice);
    }
}

// The first poll, at 500 ms, reports all three lock keys off plus the fixed pair. After that, one
// 250 ms step is enough for each change to reach the controller.
TEST_F(KeyfeedWorkerTest, LockKeyChangesBecomeLedRequestsAtTheNextPoll) {
    FakeController controller;
    auto boeing = Make<CPackageProjectMagentaBoeing>(1, kDevice, 1);
    ASSERT_TRUE(timer_->WaitForWaits(1));
    RunFor(500);
    ASSERT_EQ(Requests(controller), (Lines{"1 0", "3 0", "4 0", "253 1", "254 1"}));
    const struct {
        LockKey key;
        bool on;
        Lines requests;
    } steps[] = {
        {LockKey::kCapsLock, true, {"1 1"}},
        {LockKey::kScrollLock, true, {"4 1"}},
        {LockKey::kNumLock, true, {"3 1"}},
        {LockKey::kCapsLock, false, {"1 0"}},
    };
    std::size_t seen = controller.requests().size();
    for (const auto& step : steps) {
        ASSERT_TRUE(velt::test::SetLockKey(step.key, step.on));
        RunFor(250);
        const Lines all = Requests(controller);
        // Compares only the requests this step added; seen marks where they begin.
        EXPECT_EQ(Lines(all.begin() + static_cast<long>(seen), all.end()), step.requests);
        seen = all.size();
    }
    // Toggled twice between two polls: nothing to tell.
    ASSERT_TRUE(velt::test::SetLockKey(LockKey::kNumLock, false));
    ASSERT_TRUE(velt::test::SetLockKey(LockKey::kNumLock, true));
    RunFor(500);
    // Num Lock ends where it started, so the poll sees no change and the count stays at seen.
    EXPECT_EQ(controller.requests().size(), seen);
    EXPECT_NE(Log().find("Device 4660 just set Cap Lock ON"), std::string::npos);
    EXPECT_NE(Log().find("Virtual key 145 is in state 1"), std::string::npos);
}

// Num Lock was sent as 3 1 at the first poll. After the server stops, it must come out as 3 0, and
// the press in between must clear the cached window.
TEST_F(KeyfeedWorkerTest, AServerThatGoesAwayIsLoggedAndTheNextPressFindsNoWindow) {
    KeyRecorder cdu(CduWindow("Project Magenta MCDU"));
    ASSERT_TRUE(cdu.Ready());
    FakeController controller;
    auto worker = Make<CPackageProjectMagentaAirbus>(1, kDevice, 0);
    worker->ProcessInput(kDevice, 13, 1);
    ASSERT_EQ(worker->cdu_window(), cdu.window());
    ASSERT_TRUE(velt::test::SetLockKey(LockKey::kNumLock, true));
    RunFor(500);
    cdu.Quit();
    server_.Stop();
    worker->ProcessInput(kDevice, 12, 1);
    EXPECT_EQ(worker->cdu_window(), velt::platform::x11::kNoWindow);
    RunFor(250);  // lock keys read as off without a server
    const Lines requests = Requests(controller);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), "3 0");
    const std::string log = Log();
    EXPECT_NE(log.find("went away"), std::string::npos) << log;
    EXPECT_NE(log.find("Device 4660 did not find any CDU windows"), std::string::npos);
}

}  // namespace
