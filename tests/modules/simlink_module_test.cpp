// The PMDG modules' application classes against velt-simulator: connecting
// and reconnecting, the keys' client events, the annunciators' LED requests,
// and the entry points' results.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/module_interface.h"
#include "fake_controller.h"
#include "module_log.h"
#include "platform/message_box.h"
#include "platform/named_objects.h"
#include "simlink/aircraft_apps.h"
#include "test_support/simulator_runner.h"
#include "test_support/sync.h"

namespace {

namespace fs = std::filesystem;
using velt::test::CountMessages;
using velt::test::FakeController;
using velt::test::ReadLogLines;
using velt::test::SimEvent;
using velt::test::SimulatorRunner;
using Requests = std::vector<std::string>;

// The data values the simulator records for a press and for a release. A key sends the first for
// direction 1 and the second for anything else.
constexpr int32_t kPress = 0x20000000;
constexpr int32_t kRelease = 0x00020000;

// "device led state"
std::string Led(int32_t device, int32_t led, int32_t state) {
    return std::to_string(device) + " " + std::to_string(led) + " " + std::to_string(state);
}

// Formats the controller's LED requests from index `from` onward, so a step checks only the
// requests it caused.
Requests LedRequests(const FakeController& controller, std::size_t from = 0) {
    Requests out;
    const auto all = controller.requests();
    for (std::size_t i = from; i < all.size(); ++i) {
        out.push_back(Led(all[i].device(), all[i].led(), all[i].state()));
    }
    return out;
}

// "client event id name data"
std::string Event(int64_t id, const std::string& name, int64_t data) {
    return std::to_string(id) + " " + name + " " + std::to_string(data);
}

// Same as LedRequests, but for the simulator's events. A switch with no mapping shows up as id 0
// with an empty name.
std::vector<std::string> EventTexts(const std::vector<SimEvent>& events, std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < events.size(); ++i) {
        out.push_back(Event(events[i].event_id, events[i].name, events[i].data));
    }
    return out;
}

// SetUp swaps in scripted message boxes and TearDown restores the previous provider, so no test
// shows a real box. SIMCONNECT_ADDRESS is cleared at both ends, so a module only connects where a
// test has called StartSimulator.
class SimlinkModuleTest : public ::testing::Test {
public:  // the cases' starters call StartModule
    void SetUp() override {
        previous_boxes_ = velt::platform::SetMessageBoxProvider(&boxes_);
        unsetenv("SIMCONNECT_ADDRESS");
    }
    void TearDown() override {
        velt::platform::SetMessageBoxProvider(previous_boxes_);
        unsetenv("SIMCONNECT_ADDRESS");
    }

    // An empty listen lets the simulator pick its address. Passing an earlier address restarts it
    // at the same place, which the reconnect test relies on.
    void StartSimulator(const std::string& listen = "") {
        simulator_ = std::make_unique<SimulatorRunner>(listen);
        ASSERT_FALSE(simulator_->address().empty()) << "velt-simulator did not start";
        setenv("SIMCONNECT_ADDRESS", simulator_->address().c_str(), 1);
    }

    // Starts the module and waits until its connection is set up `times` times.
    template <typename App>
    std::unique_ptr<App> StartModule(const std::string& log_file, int times = 1) {
        // log_file_ is set first because WaitForLog reads it. `times` counts log lines, so after a
        // reconnect times = 2 waits for the second connection.
        auto app = std::make_unique<App>();
        log_file_ = log_file;
        EXPECT_EQ(app->Initialize(0, 0), 0);
        EXPECT_TRUE(WaitForLog("Monitoring SimConnect dispatch...", times)) << "not connected";
        return app;
    }

    std::vector<velt::test::LogLine> AppLog() {
        return ReadLogLines(velt::test::ModuleLogPath(log_file_));
    }
    std::vector<velt::test::LogLine> MapperLog() {
        return ReadLogLines(velt::test::ModuleLogPath("SimConnectWorkerPMDG.log"));
    }

    // Rereads and recounts the whole log every 5 ms until `message` appears `times` times. Returns
    // false once timeout_ms has passed, 6 s by default.
    bool WaitForLog(const std::string& message, int times = 1, int timeout_ms = 6000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (CountMessages(AppLog(), message) < times) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // A press and a release of `number` on device `id`; the two events.
    std::vector<std::string> PressAndRelease(CPMDGPackageApp& app, int32_t id, int32_t number) {
        // Counts the events before the press, so only this pair is returned. WaitForEvents(before
        // + 2) waits until both have arrived.
        const std::size_t before = simulator_->Events().size();
        app.ProcessInput(id, number, 1);
        app.ProcessInput(id, number, 0);
        return EventTexts(simulator_->WaitForEvents(before + 2), before);
    }

    // Holding the logging mutex switches every module log on.
    std::unique_ptr<velt::platform::NamedMutex> logging_ =
        velt::platform::NamedMutex::Create(velt::module::kLoggingMutexName);
    // Answers any message box the module raises, so nothing blocks a test waiting for a click.
    velt::platform::ScriptedMessageBoxProvider boxes_;
    velt::platform::MessageBoxProvider* previous_boxes_ = nullptr;
    // Receives every LED request the modules make, in arrival order; LedRequests reads it.
    FakeController controller_;
    // Reset or replaced to stop or restart the simulator within one test.
    std::unique_ptr<SimulatorRunner> simulator_;
    // Set before the module runs, because it chooses the file AppLog reads.
    std::string log_file_;
};

// ---- without a simulator ---------------------------------------------------

TEST_F(SimlinkModuleTest, EntryPointsAnswerAndSwitchThePanelsOutputs) {
    velt::test::Watchdog watchdog;
    CSimlinkNarrowbodyApp app;
    log_file_ = "SimlinkNarrowbody.log";
    // Each step calls Initialize(usage, id) or Uninitialize(id), then compares the result and
    // exactly the LED requests that call caused.
    struct Step {
        const char* what;
        bool initialize;
        int32_t usage;
        int32_t id;
        int32_t result;
        Requests requests;
    };
    // Usages 3 and -1 answer 6 with no requests. A valid usage lights outputs 254 and 253, and a
    // second Initialize of id 7 with another usage does so again. Uninitialize of id 9, never in
    // service, gives 6. For id 7 it gives 0 and switches both outputs off, and does the same a
    // second time. Uninitialize(0) before any start gives 0.
    const Step steps[] = {
        {"no Center on a two-sided aircraft", true, 3, 7, 6, {}},
        {"no usage 0 for a board", true, -1, 7, 6, {}},
        {"Left", true, 1, 7, 0, {Led(7, 254, 1), Led(7, 253, 1)}},
        {"again, now Right", true, 2, 7, 0, {Led(7, 254, 1), Led(7, 253, 1)}},
        {"never in service", false, 0, 9, 6, {}},
        {"out of service", false, 0, 7, 0, {Led(7, 254, 0), Led(7, 253, 0)}},
        {"its entry stays", false, 0, 7, 0, {Led(7, 254, 0), Led(7, 253, 0)}},
        {"stop while never started", false, 0, 0, 0, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const std::size_t before = controller_.requests().size();
        EXPECT_EQ(s.initialize ? app.Initialize(s.usage, s.id) : app.Uninitialize(s.id), s.result);
        EXPECT_EQ(LedRequests(controller_, before), s.requests);
    }
    char name[255] = {};
    // GetModuleName returns 0 when it writes a name and 1 when there is none.
    EXPECT_EQ(app.GetModuleName(2, name), 0);
    EXPECT_STREQ(name, "Right");
    EXPECT_EQ(app.GetModuleName(3, name), 1) << "a two-sided aircraft offers no Center";
}

TEST_F(SimlinkModuleTest, WithoutASimulatorSwitchesAreDroppedAndTheStopIsPrompt) {
    velt::test::Watchdog watchdog;
    CSimlinkWidebodyApp app;
    log_file_ = "SimlinkWidebody.log";
    // Starting and taking board 7 into service must both succeed without a simulator.
    ASSERT_EQ(app.Initialize(0, 0), 0);
    ASSERT_EQ(app.Initialize(1, 7), 0);
    // With no mapper, switch 57 is dropped and logged once, at level 1, instead of being sent.
    app.ProcessInput(7, 57, 1);
    const auto before_stop = AppLog();
    ASSERT_EQ(CountMessages(before_stop, "No current mapper loaded!"), 1);
    for (const auto& line : before_stop) {
        if (line.message == "No current mapper loaded!") {
            EXPECT_EQ(line.level, 1);
        }
    }
    // Uninitialize(0) must end the connection thread at once. The log shows one closing line, no
    // "still running" line and no successful connection.
    EXPECT_EQ(app.Uninitialize(0), 0);
    const auto lines = AppLog();
    EXPECT_EQ(CountMessages(lines, "Closing Sim Connect thread"), 1);
    EXPECT_FALSE(velt::test::HasMessageStartingWith(lines, "Sim Connect thread still running"));
    EXPECT_EQ(CountMessages(lines, "Connected to Sim Connect"), 0);
}

// ---- with velt-simulator --------------------------------------------------

TEST_F(SimlinkModuleTest, ConnectsWhenTheSimulatorAppearsAndRebuildsTheMapperAfterADrop) {
    // A port that was free a moment ago, with nobody listening yet.
    StartSimulator();
    // Keeps the address and stops the simulator, so the module's first attempt finds no listener
    // at that port.
    const std::string address = simulator_->address();
    simulator_.reset();
    setenv("SIMCONNECT_ADDRESS", address.c_str(), 1);

    CSimlinkNarrowbodyApp app;
    log_file_ = "SimlinkNarrowbody.log";
    ASSERT_EQ(app.Initialize(0, 0), 0);
    ASSERT_EQ(app.Initialize(1, 3), 0);
    // The first attempt fails at once; the thread now waits to try again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A key pressed before any connection is dropped and logged once.
    app.ProcessInput(3, 57, 1);
    EXPECT_EQ(CountMessages(AppLog(), "No current mapper loaded!"), 1);

    // Restarting at the same address lets the waiting thread connect on its next attempt.
    StartSimulator(address);
    ASSERT_TRUE(WaitForLog("Monitoring SimConnect dispatch..."));
    // On this connection, switch 57 is mapped to the first client event id, 10001.
    EXPECT_EQ(PressAndRelease(app, 3, 57),
              (std::vector<std::string>{Event(10001, "#70166", kPress),
                                        Event(10001, "#70166", kRelease)}));

    // The drop command makes the simulator break the connection; an answer other than "(no
    // answer)" shows the command was taken.
    EXPECT_NE(simulator_->Command("drop"), "(no answer)");
    ASSERT_TRUE(WaitForLog("Connection to SimConnect was broken...Going to try to connect again"));
    // times = 2 counts the reconnect's line on top of the first connection's.
    ASSERT_TRUE(WaitForLog("Monitoring SimConnect dispatch...", 2));
    // The new connection has its own mapping: a key names its event again.
    EXPECT_EQ(PressAndRelease(app, 3, 58),
              (std::vector<std::string>{Event(10002, "#70167", kPress),
                                        Event(10002, "#70167", kRelease)}));
    // The mapper is rebuilt per connection: two mapping passes, and one deletion for the mapper of
    // the dropped connection.
    const auto mapper_log = MapperLog();
    EXPECT_EQ(CountMessages(mapper_log, "Adding mappings"), 2);
    EXPECT_EQ(CountMessages(mapper_log, "Deleting mapper..."), 1);
    // The module disconnects once, for the broken connection; the rebuilt one is still open here.
    EXPECT_EQ(CountMessages(AppLog(), "Disconnecting from SimConnect"), 1);
    EXPECT_EQ(app.Uninitialize(0), 0);
}

TEST_F(SimlinkModuleTest, EveryKeyOfEverySideRaisesItsOwnMappedEvent) {
    struct Case {
        const char* aircraft;
        std::function<std::unique_ptr<CPMDGPackageApp>(SimlinkModuleTest&)> start;
        int sides;
        // Rows whose numbers are worked out by hand: switch, then per side
        // "client id #event".
        std::map<int32_t, std::vector<std::string>> rows;
    };
    // Each case starts its module, takes every side into service and presses all 72 switches. Rows
    // give, per side, the client id and event name of chosen switches. Switch 57's ids, 10001,
    // 10070 and 10139, step by 69 per side.
    const Case cases[] = {
        {"SimlinkFourjet",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkFourjetApp>("SimlinkFourjet.log");
         },
         3,
         {{57, {"10001 #70442", "10070 #70512", "10139 #70772"}},
          {49, {"10069 #70510", "10138 #70580", "10207 #70840"}}}},
        {"SimlinkWidebody",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkWidebodyApp>("SimlinkWidebody.log");
         },
         3,
         {{5, {"10020 #69979", "10089 #70052", "10158 #70304"}},
          {3, {"10021 #73103", "10090 #73833", "10159 #76353"}},
          {2, {"10022 #69980", "10091 #70053", "10160 #70305"}}}},
        {"SimlinkNarrowbody",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkNarrowbodyApp>("SimlinkNarrowbody.log");
         },
         2,
         {{1, {"10023 #70188", "10092 #70260"}}, {49, {"10069 #70234", "10138 #70306"}}}},
        {"SimlinkNarrowbodyPlus",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkNarrowbodyPlusApp>("SimlinkNarrowbodyPlus.log");
         },
         2,
         {{57, {"10001 #70166", "10070 #70238"}}, {1, {"10023 #70188", "10092 #70260"}}}},
    };
    // One simulator serves all four aircraft in turn, so events and mappings from earlier cases
    // are still present. Each case counts from `before` and filters mappings by client name.
    StartSimulator();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aircraft);
        velt::test::Watchdog watchdog;
        const std::size_t before = simulator_->Events().size();
        auto app = c.start(*this);
        // Sides get usages 1 to sides and device ids 100, 101 and 102.
        for (int side = 0; side < c.sides; ++side) app->Initialize(side + 1, 100 + side);
        // Every switch a panel has, mapped or not.
        for (int side = 0; side < c.sides; ++side) {
            // Presses only, side by side and switch by switch. The event at position i after
            // `before` is switch (i - before) % 72 + 1 of side (i - before) / 72.
            for (int32_t number = 1; number <= 72; ++number)
                app->ProcessInput(100 + side, number, 1);
        }
        // Waits for one event per press, mapped or not: 144 for two sides, 216 for three.
        const auto events =
            simulator_->WaitForEvents(before + 72u * static_cast<unsigned>(c.sides));
        std::set<std::string> mapped;
        std::map<int32_t, std::vector<std::string>> worked;
        for (std::size_t i = before; i < events.size(); ++i) {
            // For example, index 73 after `before` is switch 2 of the second side.
            const int32_t number = static_cast<int32_t>((i - before) % 72) + 1;
            const std::string text = std::to_string(events[i].event_id) + " " + events[i].name;
            // Unmapped switches send id 0 and are left out. The expected size of 69 distinct texts
            // per side leaves three switches per side without a row.
            if (events[i].event_id != 0) mapped.insert(text);
            // Collects the hand-checked switches' texts, one per side in side order, to compare
            // with c.rows.
            if (c.rows.count(number) != 0) worked[number].push_back(text);
        }
        EXPECT_EQ(mapped.size(), 69u * static_cast<unsigned>(c.sides))
            << "each key of each side has an event and a name of its own";
        // What the module mapped on this connection, as the simulator holds it.
        std::set<std::string> registered;
        // Counts only mappings made under this module's client name, since earlier cases
        // registered on the same simulator.
        for (const auto& m : simulator_->Mapped()) {
            if (m.client == "VELT-CDU - " + app->module_name()) {
                registered.insert(std::to_string(m.event_id) + " " + m.name);
            }
        }
        // Every mapped event that was sent was registered on this connection, and nothing
        // registered went unused.
        EXPECT_EQ(registered, mapped);
        EXPECT_EQ(worked, c.rows);
        EXPECT_EQ(app->Uninitialize(0), 0);
    }
}

TEST_F(SimlinkModuleTest, APressAndReleaseSendTheRowsEventOfThePanelsSide) {
    StartSimulator();
    auto app = StartModule<CSimlinkWidebodyApp>("SimlinkWidebody.log");
    // Usages 1 to 3 on device ids 21 to 23; each side sends switch 57 as its own event.
    const std::pair<int32_t, const char*> panels[] = {
        {1, "10001 #69960"}, {2, "10070 #70033"}, {3, "10139 #70285"}};
    for (const auto& [usage, event] : panels) {
        SCOPED_TRACE(usage);
        ASSERT_EQ(app->Initialize(usage, 20 + usage), 0);
        EXPECT_EQ(PressAndRelease(*app, 20 + usage, 57),
                  (std::vector<std::string>{std::string(event) + " " + std::to_string(kPress),
                                            std::string(event) + " " + std::to_string(kRelease)}));
    }
    // A direction other than 1 counts as a release; the client is named.
    const std::size_t before = simulator_->Events().size();
    // Direction 2 is sent as a release, on the Left panel's device 21.
    app->ProcessInput(21, 57, 2);
    const auto events = simulator_->WaitForEvents(before + 1);
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().data, kRelease);
    EXPECT_EQ(events.back().client, "VELT-CDU - PMDG 777X");
    const auto mapper_log = MapperLog();
    // Each event the simulator received left exactly one success line in the mapper's log.
    EXPECT_EQ(CountMessages(mapper_log, "Sending switch 57(1) to SimConnect for CDU Center"), 1);
    EXPECT_EQ(CountMessages(mapper_log, "Sending event 10139 - 20000000 (1) to SimConnect"), 1);
    EXPECT_EQ(CountMessages(mapper_log, "SimConnect returned 00000000"),
              static_cast<int>(simulator_->Events().size()));
    EXPECT_EQ(app->Uninitialize(0), 0);
}

TEST_F(SimlinkModuleTest, ASwitchWithoutARowSendsClientEventZero) {
    StartSimulator();
    auto app = StartModule<CSimlinkNarrowbodyApp>("SimlinkNarrowbody.log");
    // The Right side on device 5.
    ASSERT_EQ(app->Initialize(2, 5), 0);
    // These switches have no row, yet still send a press and a release as client event 0 with an
    // empty name.
    for (int32_t number : {24, 71, 72}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(PressAndRelease(*app, 5, number),
                  (std::vector<std::string>{Event(0, "", kPress), Event(0, "", kRelease)}));
    }
    // A board never taken into service sends nothing.
    const std::size_t before = simulator_->Events().size();
    // Device 77 was never taken into service and sends nothing, so the single event awaited is
    // device 5's switch 57 as the Right side's event.
    app->ProcessInput(77, 57, 1);
    app->ProcessInput(5, 57, 1);
    const auto events = simulator_->WaitForEvents(before + 1);
    EXPECT_EQ(EventTexts(events, before),
              (std::vector<std::string>{Event(10070, "#70238", kPress)}));
    EXPECT_EQ(app->Uninitialize(0), 0);
}

TEST_F(SimlinkModuleTest, AnnunciatorChangesLightTheirSidesPanelsOnlyWhenTheyChange) {
    StartSimulator();
    auto app = StartModule<CSimlinkNarrowbodyApp>("SimlinkNarrowbody.log");
    // Left panels 3 and 4 and right panel 5. Panel 4 comes last, yet the requests below go out in
    // device order.
    for (const auto& [usage, id] : {std::pair{1, 3}, {2, 5}, {1, 4}}) {
        ASSERT_EQ(app->Initialize(usage, id), 0);
    }
    // The index up to which requests have been checked; it starts after the Initialize outputs.
    std::size_t seen = controller_.requests().size();
    // Waits for `count` more requests, returns exactly those and moves `seen` past them.
    auto next = [&](std::size_t count) {
        EXPECT_TRUE(controller_.WaitForRequests(seen + count));
        const Requests got = LedRequests(controller_, seen);
        seen = controller_.requests().size();
        return got;
    };

    // LED 1, left side: both left panels, lower device id first.
    simulator_->Command("data PMDG_NGX_Data 377 01");
    // Offset 377 set to 1 reaches only the left side's panels, lower id first.
    EXPECT_EQ(next(2), (Requests{Led(3, 1, 1), Led(4, 1, 1)}));
    // The block again with only other bytes changed sends nothing. The
    // simulator sets its areas ten times a second: wait out one round so
    // that this block is a delivery of its own.
    simulator_->Command("data PMDG_NGX_Data 0 05");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // A byte from 0 to 2 is a change to dark: LED 2, right.
    simulator_->Command("data PMDG_NGX_Data 380 02");
    // Offset 380 reaches only the right panel, 5.
    EXPECT_EQ(next(1), (Requests{Led(5, 2, 0)}));
    // LED 5, both sides in one block: device order.
    simulator_->Command("data PMDG_NGX_Data 385 0101");
    EXPECT_EQ(next(3), (Requests{Led(3, 5, 1), Led(4, 5, 1), Led(5, 5, 1)}));

    // A panel that comes while annunciators of its side are lit gets them
    // at once; one whose side is dark gets only its outputs.
    ASSERT_EQ(app->Initialize(1, 9), 0);
    // New left panel 9 gets outputs 254 and 253 lit, then the left side's LEDs 1 to 5 in order
    // with their current states: 1 and 5 lit, the rest dark.
    EXPECT_EQ(next(7), (Requests{Led(9, 254, 1), Led(9, 253, 1), Led(9, 1, 1), Led(9, 2, 0),
                                 Led(9, 3, 0), Led(9, 4, 0), Led(9, 5, 1)}));
    // Bytes 00 01 at 385 darken the left LED 5 on all three left panels. The right byte at 386 is
    // unchanged and sends nothing.
    simulator_->Command("data PMDG_NGX_Data 385 0001");
    EXPECT_EQ(next(3), (Requests{Led(3, 5, 0), Led(4, 5, 0), Led(9, 5, 0)}));
    simulator_->Command("data PMDG_NGX_Data 377 00");
    EXPECT_EQ(next(3), (Requests{Led(3, 1, 0), Led(4, 1, 0), Led(9, 1, 0)}));
    // Panel 11 arrives when every left LED is dark, so only its two outputs are sent.
    ASSERT_EQ(app->Initialize(1, 11), 0);
    EXPECT_EQ(next(2), (Requests{Led(11, 254, 1), Led(11, 253, 1)}));
    // Catch-up requests for new panels are not logged as changes; LED 1 on side 1 changed to 1
    // once.
    EXPECT_EQ(CountMessages(AppLog(), "CDU 1 led changed state to 1"), 1);
    EXPECT_EQ(app->Uninitialize(0), 0);
}

TEST_F(SimlinkModuleTest, EachAircraftReadsItsAnnunciatorsAtItsOwnOffsets) {
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CPMDGPackageApp>(SimlinkModuleTest&)> start;
        const char* area;
        int offset;
        int usage;  // the side whose panel lights
        int led;
    };
    const Case cases[] = {
        {"Fourjet LED 1 left",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkFourjetApp>("SimlinkFourjet.log");
         },
         "PMDG_747QOTSII_Data", 503, 1, 1},
        {"Fourjet LED 5 centre",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkFourjetApp>("SimlinkFourjet.log");
         },
         "PMDG_747QOTSII_Data", 517, 3, 5},
        {"Widebody LED 2 right",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkWidebodyApp>("SimlinkWidebody.log");
         },
         "SimlinkWidebody_Data", 381, 2, 2},
        {"Widebody LED 2 centre",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkWidebodyApp>("SimlinkWidebody.log");
         },
         "SimlinkWidebody_Data", 382, 3, 2},
        {"Narrowbody LED 2 left",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkNarrowbodyApp>("SimlinkNarrowbody.log");
         },
         "PMDG_NGX_Data", 379, 1, 2},
        {"NarrowbodyPlus LED 5 right",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkNarrowbodyPlusApp>("SimlinkNarrowbodyPlus.log");
         },
         "PMDG_NG3_Data", 394, 2, 5},
        {"NarrowbodyPlus LED 1 left",
         [](SimlinkModuleTest& t) {
             return t.StartModule<CSimlinkNarrowbodyPlusApp>("SimlinkNarrowbodyPlus.log");
         },
         "PMDG_NG3_Data", 385, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        velt::test::Watchdog watchdog;
        // A fresh area per case: the simulator keeps what an earlier case set.
        simulator_ = nullptr;
        StartSimulator();
        auto app = c.start(*this);
        // usage_count is the aircraft's number of sides, 2 or 3.
        const int sides = app->usage_count();
        // Each board's device id equals its usage, so Led(c.usage, ...) names the panel of that
        // side.
        for (int usage = 1; usage <= sides; ++usage) app->Initialize(usage, usage);
        const std::size_t before = controller_.requests().size();
        // Builds a "data <area> <offset> <bytes>" command, for example "data <area> 379 01".
        auto set = [&](int offset, const char* bytes) {
            char line[80];
            std::snprintf(line, sizeof(line), "data %s %d %s", c.area, offset, bytes);
            simulator_->Command(line);
        };
        set(c.offset, "01");
        ASSERT_TRUE(controller_.WaitForRequests(before + 1));
        // Bytes just outside the five arrays change nothing; the request
        // that follows shows that they were read by then.
        const std::map<std::string, int> first_array = {{"PMDG_747QOTSII_Data", 503},
                                                        {"SimlinkWidebody_Data", 377},
                                                        {"PMDG_NGX_Data", 377},
                                                        {"PMDG_NG3_Data", 385}};
        // One byte before and one byte after the arrays of five LEDs with one byte per side. For
        // the two-sided area starting at 377, these are 376 and 387.
        const int first = first_array.at(c.area);
        set(first - 1, "01");
        set(first + 5 * sides, "01");
        set(c.offset, "00");
        // Commands are handled in order, so the dark request for c.offset comes after both outside
        // bytes were read. Had they counted, other requests would have come first.
        ASSERT_TRUE(controller_.WaitForRequests(before + 2));
        EXPECT_EQ(LedRequests(controller_, before),
                  (Requests{Led(c.usage, c.led, 1), Led(c.usage, c.led, 0)}));
        EXPECT_EQ(app->Uninitialize(0), 0);
    }
}

TEST_F(SimlinkModuleTest, TheLoadedAircraftIsOnlyLogged) {
    StartSimulator();
    // An aircraft path that does not match is only logged as not running.
    simulator_->Command("aircraft SimObjects/Airplanes/Other 320/aircraft.cfg");
    auto app = StartModule<CSimlinkNarrowbodyApp>("SimlinkNarrowbody.log");
    ASSERT_TRUE(WaitForLog("SimObjects/Airplanes/Other 320/aircraft.cfg Aircraft not running.."));
    simulator_->Command("aircraft SimObjects/Airplanes/PMDG 737-800NGX/aircraft.cfg");
    // After the start, the matching path is logged as running and named once.
    simulator_->Command("start");
    ASSERT_TRUE(WaitForLog("SIM started..."));
    EXPECT_TRUE(
        WaitForLog("SimObjects/Airplanes/PMDG 737-800NGX/aircraft.cfg Aircraft running..."));
    EXPECT_EQ(
        CountMessages(AppLog(), "Aircraft is >SimObjects/Airplanes/PMDG 737-800NGX/aircraft.cfg<"),
        1);
    // Keys go out whatever is loaded.
    ASSERT_EQ(app->Initialize(1, 3), 0);
    // Keys are sent whatever aircraft is loaded.
    EXPECT_EQ(PressAndRelease(*app, 3, 57).size(), 2u);
    EXPECT_EQ(app->Uninitialize(0), 0);
}

// The window thread stops the module while the connection thread waits for
// that same thread to take an LED request: neither may wait for the other.
TEST_F(SimlinkModuleTest, StoppingOnTheWindowThreadDoesNotWaitForAPendingLedRequest) {
    velt::test::Watchdog watchdog;
    StartSimulator();
    auto app = StartModule<CSimlinkNarrowbodyApp>("SimlinkNarrowbody.log");
    ASSERT_EQ(app->Initialize(1, 3), 0);
    // Waits for the two output requests from Initialize, so the next request is the LED change.
    ASSERT_TRUE(controller_.WaitForRequests(2));
    velt::test::Notification stopped;
    int32_t result = -1;
    // Runs on the controller's own thread, the one that takes LED requests, so that thread is busy
    // while the connection thread tries to hand it one.
    ASSERT_TRUE(controller_.Post([&] {
        simulator_->Command("data PMDG_NGX_Data 377 01");
        // The thread has seen the change and is about to send its request
        // to this (busy) thread.
        EXPECT_TRUE(WaitForLog("CDU 1 led changed state to 1"));
        // A short wait lets the connection thread reach its hand-off before Uninitialize runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = app->Uninitialize(0);
        stopped.Notify();
    }));
    // If either thread waited for the other, `stopped` would never be set within six seconds.
    ASSERT_TRUE(stopped.WaitFor(std::chrono::seconds(6)));
    EXPECT_EQ(result, 0);
    const auto lines = AppLog();
    EXPECT_EQ(CountMessages(lines, "Closing Sim Connect thread"), 1);
    EXPECT_FALSE(velt::test::HasMessageStartingWith(lines, "Sim Connect thread still running"));
}

// A block shorter than the aircraft's must not be read past its end.
TEST_F(SimlinkModuleTest, AClientDataBlockShorterThanTheAircraftsIsIgnored) {
    // No simulator: records are fed straight to InternalDispatchProc, with board 3 on the Left
    // side.
    CSimlinkNarrowbodyApp app;
    log_file_ = "SimlinkNarrowbody.log";
    ASSERT_EQ(app.Initialize(1, 3), 0);
    const std::size_t before = controller_.requests().size();
    // The size of the record before its data bytes; each record is this header plus `block` bytes.
    const std::size_t header = offsetof(SimConnectRecvClientData, data);
    for (const std::size_t block :
         {std::size_t{0}, std::size_t{378}, std::size_t{775}, std::size_t{776}}) {
        SCOPED_TRACE(block);
        std::vector<uint8_t> record(header + block, 0);
        SimConnectRecvClientData fields{};
        // The header carries the record's whole size, header plus data.
        fields.header = {static_cast<uint32_t>(record.size()), 4, kSimConnectRecvIdClientData};
        fields.request_id = 2;
        std::memcpy(record.data(), &fields, header);
        // The short ones would light LED 1, the whole one LED 2 only.
        if (block > 377 && block < 776) record[header + 377] = 1;
        if (block == 776) record[header + 379] = 1;
        app.InternalDispatchProc(reinterpret_cast<const SimConnectRecv*>(record.data()),
                                 static_cast<uint32_t>(record.size()));
    }
    // Only the full block leads to a request: LED 2 lit on left panel 3. The 775-byte block is
    // logged once as too short.
    EXPECT_EQ(LedRequests(controller_, before), (Requests{Led(3, 2, 1)}));
    EXPECT_EQ(CountMessages(AppLog(), "PMDG data block of 775 bytes is shorter than 776; ignored"),
              1);
}

}  // namespace
