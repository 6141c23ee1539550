// A PMDG module in the running controller, against velt-simulator: keys
// become the aircraft's client events and its annunciators light the boards.
#include "controller_fixture.h"
#include "test_support/simulator_runner.h"

namespace velt::e2e {
namespace {

constexpr int kPress = 0x20000000;
constexpr int kRelease = 0x00020000;

class SimlinkE2ETest : public ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        simulator_ = std::make_unique<velt::test::SimulatorRunner>();
        ASSERT_FALSE(simulator_->address().empty()) << "velt-simulator did not start";
        setenv("SIMCONNECT_ADDRESS", simulator_->address().c_str(), 1);
        Set("Configuration", "Module", BuiltModule("SimlinkNarrowbody.so"));
        Set("Configuration", "Debug", "1");
        Set("Assignments", k3302, "1");  // Left
        Set("Assignments", k331A, "2");  // Right
    }
    void TearDown() override { unsetenv("SIMCONNECT_ADDRESS"); }

    static std::string BuiltModule(const std::string& name) {
        return (BuiltProgram("velt-cdu").parent_path().parent_path() / "modules" / name).string();
    }

    std::string ModuleLog() {
        return ReadFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "Quillmark Limited" /
                        "VELT-CDU" / "SimlinkNarrowbody.log");
    }

    bool WaitForModuleLog(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (ModuleLog().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Waits until the events recorded from `from` on hold `wanted` ("id name
    // data") in this order, other events between them aside. A "331A"
    // board's complete report at its start sends events of its own.
    bool WaitForEvents(std::size_t from, const std::vector<std::string>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const auto events = simulator_->Events();
            std::size_t found = 0;
            for (std::size_t i = from; i < events.size() && found < wanted.size(); ++i) {
                const std::string text = std::to_string(events[i].event_id) + " " + events[i].name +
                                         " " + std::to_string(events[i].data);
                if (text == wanted[found]) ++found;
            }
            if (found == wanted.size()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    bool WaitForPort1(int value) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto state = State(k3302);
            if (state.ports.size() == 4 && state.ports[1] == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::unique_ptr<velt::test::SimulatorRunner> simulator_;
};

TEST_F(SimlinkE2ETest, KeysReachTheAircraftAndItsAnnunciatorsLightTheLeftBoard) {
    StartBoards();
    StartController();
    ASSERT_TRUE(WaitForModuleLog("Monitoring SimConnect dispatch...")) << ModuleLog();

    // The "3302" board is the left CDU, the "331A" board the right one.
    const std::size_t before = simulator_->Events().size();
    // Key 13 ("A", row 40). A board reports a key once it has seen it down:
    // one step at a time.
    Board(std::string("press ") + k3302 + " 13");
    ASSERT_TRUE(WaitForEvents(before, {"10040 #70205 " + std::to_string(kPress)}));
    Board(std::string("release ") + k3302 + " 13");
    EXPECT_TRUE(WaitForEvents(before, {"10040 #70205 " + std::to_string(kPress),
                                       "10040 #70205 " + std::to_string(kRelease)}));
    Board(std::string("press ") + k331A + " 1");
    EXPECT_TRUE(WaitForEvents(before, {"10092 #70260 " + std::to_string(kPress)}));

    // Display and backlighting on (pins 6 and 7 of port 1 low), then the
    // left CDU's LED 1 (pin 0); the right CDU's LED 2 leaves this board alone.
    ASSERT_TRUE(WaitForPort1(0x3F));
    simulator_->Command("data PMDG_NGX_Data 377 01");
    EXPECT_TRUE(WaitForPort1(0x3E));
    simulator_->Command("data PMDG_NGX_Data 380 01");
    simulator_->Command("data PMDG_NGX_Data 381 01");
    EXPECT_TRUE(WaitForPort1(0x3A)) << "LED 3, left, comes on; LED 2, right, is not this board's";

    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0);
    const std::string log = ModuleLog();
    EXPECT_NE(log.find("Closing Sim Connect thread"), std::string::npos);
    EXPECT_EQ(log.find("Sim Connect thread still running"), std::string::npos);
}

}  // namespace
}  // namespace velt::e2e
