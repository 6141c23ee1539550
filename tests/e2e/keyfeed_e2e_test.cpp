// A keystroke module in the running controller, typing into a real program
// that nobody here wrote: xterm posing as the avionics CDU window, its
// terminal writing what it receives into a file.
#include <chrono>
#include <thread>

#include "controller_fixture.h"
#include "platform/x11/x11_display.h"
#include "x11_test_rig.h"

namespace velt::e2e {
namespace {

using velt::platform::x11::LockKey;

class KeyfeedE2ETest : public ControllerFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(xserver_.Started());
        ControllerFixture::SetUp();
        Set("Configuration", "Module", BuiltModule("KeyfeedAirbus.so"));
        Set("Configuration", "Debug", "1");
        Set("Assignments", k3302, "1");  // Captain
        Set("Assignments", k331A, "0");
    }

    static std::string BuiltModule(const std::string& name) {
        return (BuiltProgram("velt-cdu").parent_path().parent_path() / "modules" / name).string();
    }

    // xterm with the class and title of the captain's MCDU window.
    void StartCduWindow() {
        typed_ = dir_.path() / "typed.txt";
        xterm_ = std::make_unique<ChildProcess>(
            "/usr/bin/xterm",
            std::vector<std::string>{"-class", "ThunderRT6FormDC", "-title", "Project Magenta MCDU",
                                     "-xrm", "*allowSendEvents: true", "-e", "sh", "-c",
                                     "stty -icanon -echo; exec cat > '" + typed_.string() + "'"});
        ASSERT_TRUE(WaitFor([this] { return fs::exists(typed_) && HasCduWindow(); }))
            << "xterm did not come up";
    }

    bool HasCduWindow() {
        for (const auto& w : display_.TopLevelWindows()) {
            if (w.class_name == "ThunderRT6FormDC" && w.title == "Project Magenta MCDU")
                return true;
        }
        return false;
    }

    template <typename Condition>
    static bool WaitFor(Condition condition, int timeout_ms = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    void Tap(int number) {
        Board("press " + std::string(k3302) + " " + std::to_string(number));
        Board("release " + std::string(k3302) + " " + std::to_string(number));
    }

    bool WaitForPort1(int value) {
        return WaitFor([&] {
            const auto state = State(k3302);
            return state.ports.size() == 4 && state.ports[1] == value;
        });
    }

    velt::test::PrivateXServer xserver_;
    velt::platform::x11::X11Display display_;
    std::unique_ptr<ChildProcess> xterm_;
    fs::path typed_;
};

TEST_F(KeyfeedE2ETest, PanelKeysTypeIntoTheCduWindow) {
    StartCduWindow();
    StartBoards();
    StartController();
    // The panel keys A, B and C, and one without a script in between.
    for (const int number : {13, 24, 12, 11}) Tap(number);
    EXPECT_TRUE(WaitFor([this] { return ReadFile(typed_) == "abc"; })) << ReadFile(typed_);
}

TEST_F(KeyfeedE2ETest, NumLockLightsTheAnnunciatorAndTheBoardLightsUp) {
    StartBoards();
    StartController();
    // First poll: LED 3 off, LED 4 off, LEDs 253 and 254 on (pins 6 and 7 low).
    ASSERT_TRUE(WaitForPort1(0x3F));
    ASSERT_TRUE(velt::test::SetLockKey(LockKey::kNumLock, true));
    EXPECT_TRUE(WaitForPort1(0x3B));  // LED 3: pin 2 low
    ASSERT_TRUE(velt::test::SetLockKey(LockKey::kScrollLock, true));
    EXPECT_TRUE(WaitForPort1(0x33));  // LED 4: pin 3 low
}

TEST_F(KeyfeedE2ETest, AServerThatGoesAwayLeavesTheControllerRunning) {
    StartCduWindow();
    StartBoards();
    StartController();
    Tap(13);
    ASSERT_TRUE(WaitFor([this] { return ReadFile(typed_) == "a"; }));
    xterm_.reset();
    xserver_.Stop();
    Tap(12);
    // The workers' log file (no extension).
    const fs::path log =
        fs::path(std::getenv("XDG_CONFIG_HOME")) / "Quillmark Limited" / "VELT-CDU" / "VELT-CDU";
    EXPECT_TRUE(WaitFor([&] {
        return ReadFile(log).find("did not find any CDU windows") != std::string::npos;
    })) << ReadFile(log);
    EXPECT_NE(ReadFile(log).find("went away"), std::string::npos);
    controller_->Signal(SIGTERM);
    EXPECT_EQ(controller_->Wait(), 0);
}

}  // namespace
}  // namespace velt::e2e
