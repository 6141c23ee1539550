// velt-vboard's windows over a running emulator in this process: clicks and
// typed keys reach the board, the board's outputs as a host sets them reach
// the picture, the slider reaches the sensor, and the ways the program ends.
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdupanel/panel_layout.h"
#include "cdupanel/panel_painter.h"
#include "emulator.h"
#include "gui/board_window.h"
#include "gui/panel_widget.h"
#include "gui/panel_windows.h"
#include "test_support/control_socket.h"
#include "test_support/qt_test_main.h"
#include "test_support/report_bytes.h"
#include "test_support/screenshots.h"
#include "test_support/temp_dir.h"
#include "test_support/vboard_runner.h"
#include "vboard_clients.h"

namespace velt::vboard::gui {
namespace {

namespace fs = std::filesystem;
using cdupanel::Layout;
using velt::test::ReportBytes;

// The serials both name the boards in the emulator and, through Pipe, their socket files.
const std::string k3302 = "00003302";
const std::string k331A = "0000331A";

// Both the emulator and the windows are built from this same list, so each serial has a window.
std::vector<BoardSetup> TwoBoards() {
    return {BoardSetup{BoardType::k3302, k3302}, BoardSetup{BoardType::k331A, k331A}};
}

// A started emulator with its windows, in a fresh board folder.
class Rig {
public:
    // dir_ is declared before emulator_, so the folder exists before the emulator is built on it.
    // The windows are made only when Start gives an empty error, so Window and Panel may be used
    // only once Started is true.
    Rig() : emulator_(dir_.path().string(), TwoBoards()) {
        start_error_ = emulator_.Start();
        if (start_error_.empty()) {
            windows_ = std::make_unique<PanelWindows>(emulator_, TwoBoards());
            started_ = windows_->Start();
        }
    }
    // The windows go before the emulator shuts down. dir_ is destroyed last, after emulator_, so
    // the folder outlives everything that uses it.
    ~Rig() {
        windows_.reset();
        emulator_.Shutdown();
    }

    bool Started() const { return start_error_.empty() && started_; }
    // Dereferences without a check. Each test first verifies Started, and the serial must be one
    // of TwoBoards.
    BoardWindow& Window(const std::string& serial) { return *windows_->Window(serial); }
    PanelWidget& Panel(const std::string& serial) { return *Window(serial).Panel(); }
    fs::path Pipe(const std::string& serial, int pipe) const {
        return dir_.path() / (serial + ".pipe" + std::to_string(pipe));
    }

    // A control line answered on the emulator's loop thread.
    std::string Command(const std::string& line) {
        // The promise is shared with the posted task, so it stays alive even if the task runs
        // after a timed-out Command has returned.
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        emulator_.Post([this, line, answer] { answer->set_value(emulator_.Execute(line)); });
        // Waits at most five seconds for the loop thread to answer.
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            return "(no answer)";
        }
        return future.get();
    }
    std::vector<int> KeysDown(const std::string& serial) {
        const auto state = velt::test::ParseVboardState(Command("state " + serial));
        // An unreadable state gives {-1}, which matches no real key list, not even the empty one.
        return state ? state->keys_down : std::vector<int>{-1};
    }

private:
    // Member order matters: dir_ must come first because emulator_ is constructed from its path.
    velt::test::TempDir dir_{"velt-vgui"};
    Emulator emulator_;
    std::string start_error_;
    std::unique_ptr<PanelWindows> windows_;
    bool started_ = false;
};

// Where an outside test clicks key `number`, from the window's size alone:
// the panel fills the client area from (0,0) down to the controls, mapped
// by PanelTransform. Window and panel points are the same.
QPoint KeyCentre(const PanelWidget& panel, int number, Layout layout) {
    // Example: a key that the layout has no rect for gives (-1,-1), which lies outside the panel.
    const auto rect = cdupanel::KeyRect(number, layout);
    if (!rect) {
        return {-1, -1};
    }
    const QWidget& window = *panel.window();
    // The panel's height is the window's height less the controls strip. For a 500 by 760 window,
    // the picture is mapped into 500 by 760 - kControlsHeight.
    const QSizeF size(window.width(), window.height() - BoardWindow::kControlsHeight);
    const QTransform transform = cdupanel::PanelTransform(size);
    return transform.map(QRectF(cdupanel::ToQRect(*rect)).center()).toPoint();
}

bool ShowAndWait(QWidget& window) {
    window.show();
    window.activateWindow();
    // Returns false if the window is not exposed within QTest's default wait. Callers verify this
    // before clicking.
    return QTest::qWaitForWindowExposed(&window);
}

void SendReport(vboard::test::HostPipe& pipe, std::initializer_list<int> bytes,
                std::size_t length = 8) {
    // QVERIFY returns only from this helper. A failure is still recorded, but the calling test
    // runs on.
    QVERIFY(pipe.Connected());
    QVERIFY(pipe.Send(ReportBytes(bytes, length)));
}

// Turns a braced list into a vector, so Keys({}) compares as an empty key list.
std::vector<int> Keys(std::initializer_list<int> keys) {
    return keys;
}

}  // namespace

class VboardGuiTest : public QObject {
    Q_OBJECT

private slots:
    void windowTitlesAndPanelPlace();
    void mouseClicksPressAndRelease();
    void typedKeysPressAndReleaseWithoutRepeats();
    void unmarkedRepeatsAreNoPresses();
    void noKeyStaysDown();
    void lampsDisplayAndKeyLightFollowThe3302sPins();
    void lampsDisplayAndKeyLightFollowThe331AsMatrixAndChip();
    void sliderSetsTheSensor();
    void lastWindowClosedEnds();
    void quitLineEnds();
};

void VboardGuiTest::windowTitlesAndPanelPlace() {
    Rig rig;
    QVERIFY(rig.Started());
    QCOMPARE(rig.Window(k3302).windowTitle(), QStringLiteral("3302 00003302 - velt-vboard"));
    QCOMPARE(rig.Window(k331A).windowTitle(), QStringLiteral("331A 0000331A - velt-vboard"));
    BoardWindow& window = rig.Window(k3302);
    QVERIFY(ShowAndWait(window));
    // Resizing may take effect later, so the size is polled until it matches.
    window.resize(500, 760);
    QTRY_COMPARE(window.size(), QSize(500, 760));
    // The contract with outside tests: the picture from the client area's
    // (0,0), full width, the controls below it.
    PanelWidget& panel = rig.Panel(k3302);
    QCOMPARE(panel.mapTo(&window, QPoint(0, 0)), QPoint(0, 0));
    QCOMPARE(panel.size(), QSize(500, 760 - BoardWindow::kControlsHeight));
    // The layout choice lies at or below the panel's bottom edge, inside the controls strip.
    QVERIFY(window.LayoutChoice()->mapTo(&window, QPoint(0, 0)).y() >= panel.height());
    QCOMPARE(window.LayoutChoice()->currentText(), QStringLiteral("Boeing"));
    QCOMPARE(panel.PanelLayout(), Layout::kBoeing);
    // Every switch is tried. A switch missing from the Boeing layout must map to 0, meaning no
    // key.
    for (const int number : cdupanel::AllSwitches()) {
        const int expected = cdupanel::KeyInLayout(number, Layout::kBoeing) ? number : 0;
        QCOMPARE(panel.KeyAt(KeyCentre(panel, number, Layout::kBoeing)), expected);
    }
    // Index 1 of the layout choice is the Airbus layout.
    window.LayoutChoice()->setCurrentIndex(1);
    QCOMPARE(panel.PanelLayout(), Layout::kAirbus);
    // Only these switches are checked in the Airbus layout.
    for (const int number : {14, 15, 22, 23, 71, 72}) {
        QCOMPARE(panel.KeyAt(KeyCentre(panel, number, Layout::kAirbus)), number);
    }
}

void VboardGuiTest::mouseClicksPressAndRelease() {
    Rig rig;
    QVERIFY(rig.Started());
    {
        // At once, before the boards' first views have reached the windows.
        PanelWidget& panel = rig.Panel(k3302);
        // The window is not shown yet. The press must still reach the board.
        const QPoint centre = KeyCentre(panel, 1, Layout::kBoeing);
        QTest::mousePress(&panel, Qt::LeftButton, {}, centre);
        QTRY_COMPARE(rig.KeysDown(k3302), Keys({1}));
        QTest::mouseRelease(&panel, Qt::LeftButton, {}, centre);
        QTRY_COMPARE(rig.KeysDown(k3302), Keys({}));
    }
    // Each board is checked both ways: the emulator's state and the panel's own view must agree on
    // the held key.
    for (const auto& serial : {k3302, k331A}) {
        PanelWidget& panel = rig.Panel(serial);
        QVERIFY(ShowAndWait(rig.Window(serial)));
        for (const int number : {1, 25, 57, 63, 70}) {
            const QPoint centre = KeyCentre(panel, number, Layout::kBoeing);
            QTest::mousePress(&panel, Qt::LeftButton, {}, centre);
            QTRY_COMPARE(rig.KeysDown(serial), Keys({number}));
            QTRY_VERIFY(panel.View().keys_down == Keys({number}));
            QTest::mouseRelease(&panel, Qt::LeftButton, {}, centre);
            QTRY_COMPARE(rig.KeysDown(serial), Keys({}));
        }
        // Between keys nothing goes down.
        QTest::mousePress(&panel, Qt::LeftButton, {}, QPoint(1, 1));
        // A press and release at (1,1) is the comparison at once, with no polling, since no change
        // is expected.
        QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(rig.KeysDown(serial), Keys({}));
    }
}

void VboardGuiTest::typedKeysPressAndReleaseWithoutRepeats() {
    Rig rig;
    QVERIFY(rig.Started());
    PanelWidget& panel = rig.Panel(k331A);
    QVERIFY(ShowAndWait(rig.Window(k331A)));
    // Key events reach the panel only while it has focus.
    panel.setFocus();
    struct Case {
        Qt::Key key;
        char text;
    };
    // Lower and upper case of one letter are both tried, plus a digit and the last letter. Each
    // must map to a nonzero switch.
    for (const Case c :
         {Case{Qt::Key_A, 'a'}, Case{Qt::Key_A, 'A'}, Case{Qt::Key_7, '7'}, Case{Qt::Key_Z, 'z'}}) {
        const int number = cdupanel::SwitchForCharacter(c.text);
        QVERIFY(number != 0);
        const QString text(QChar::fromLatin1(c.text));
        QTest::sendKeyEvent(QTest::KeyAction::Press, &panel, c.key, text, {});
        QTRY_COMPARE(rig.KeysDown(k331A), Keys({number}));
        // Auto-repeat: a release and a press that must change nothing.
        QKeyEvent repeat_up(QEvent::KeyRelease, c.key, {}, text, true);
        // The final true marks both events as auto-repeat.
        QKeyEvent repeat_down(QEvent::KeyPress, c.key, {}, text, true);
        QApplication::sendEvent(&panel, &repeat_up);
        QApplication::sendEvent(&panel, &repeat_down);
        // Checked at once: a repeat pair must leave the one key held.
        QCOMPARE(rig.KeysDown(k331A), Keys({number}));

        QTest::sendKeyEvent(QTest::KeyAction::Release, &panel, c.key, text, {});
        QTRY_COMPARE(rig.KeysDown(k331A), Keys({}));
    }
    // A key without a switch presses nothing.
    QTest::keyClick(&panel, Qt::Key_F5);
    // F5 and '#' are expected to have no switch.
    QTest::keyClick(&panel, '#');
    QCOMPARE(rig.KeysDown(k331A), Keys({}));
    // A key held by mouse and keyboard at once goes up when both let go.
    const int a = cdupanel::SwitchForCharacter('A');
    const QPoint centre = KeyCentre(panel, a, Layout::kBoeing);
    // The mouse holds the key first and the keyboard second. Releasing the mouse alone leaves it
    // down.
    QTest::mousePress(&panel, Qt::LeftButton, {}, centre);
    panel.setFocus();
    QTest::sendKeyEvent(QTest::KeyAction::Press, &panel, Qt::Key_A, QStringLiteral("a"), {});
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, centre);
    QCOMPARE(rig.KeysDown(k331A), Keys({a}));
    QTest::sendKeyEvent(QTest::KeyAction::Release, &panel, Qt::Key_A, QStringLiteral("a"), {});
    QTRY_COMPARE(rig.KeysDown(k331A), Keys({}));
}

// X's auto-repeat as Qt may pass it on: a release and a press together,
// neither marked as a repeat. The board must see one press and, once the
// key is let go for good, one release.
void VboardGuiTest::unmarkedRepeatsAreNoPresses() {
    std::vector<std::pair<int, bool>> changes;
    // A bare panel with no emulator. Every change the panel reports is recorded as (switch, down).
    PanelWidget panel([&](int number, bool down) { changes.emplace_back(number, down); });
    panel.resize(panel.sizeHint());
    const int g = cdupanel::SwitchForCharacter('g');
    QTest::sendKeyEvent(QTest::KeyAction::Press, &panel, Qt::Key_G, QStringLiteral("g"), {});
    // Three unmarked release and press pairs, 5 ms apart, act like a key held under auto-repeat.
    for (int repeat = 0; repeat < 3; ++repeat) {
        QTest::sendKeyEvent(QTest::KeyAction::Release, &panel, Qt::Key_G, QStringLiteral("g"), {});
        QTest::qWait(5);
        QTest::sendKeyEvent(QTest::KeyAction::Press, &panel, Qt::Key_G, QStringLiteral("g"), {});
    }
    // The wait gives any delayed handling time to run before the recorded changes are checked.
    QTest::qWait(100);
    QCOMPARE(changes, (std::vector<std::pair<int, bool>>{{g, true}}));
    QTest::sendKeyEvent(QTest::KeyAction::Release, &panel, Qt::Key_G, QStringLiteral("g"), {});
    // The real release is polled for, since it may be reported after the event.
    QTRY_COMPARE(changes, (std::vector<std::pair<int, bool>>{{g, true}, {g, false}}));
    // A second press after the release is a press again.
    QTest::sendKeyEvent(QTest::KeyAction::Press, &panel, Qt::Key_G, QStringLiteral("g"), {});
    // The count is checked at once: a fresh press is recorded without delay.
    QCOMPARE(changes.size(), 3u);
    QCOMPARE(changes.back(), std::make_pair(g, true));
}

// Each way a press can end without its own release: the button let go
// outside the key, the focus lost, the board unplugged, the layout changed.
void VboardGuiTest::noKeyStaysDown() {
    Rig rig;
    QVERIFY(rig.Started());
    BoardWindow& window = rig.Window(k3302);
    PanelWidget& panel = rig.Panel(k3302);
    QVERIFY(ShowAndWait(window));
    const QPoint five = KeyCentre(panel, 5, Layout::kBoeing);

    QTest::mousePress(&panel, Qt::LeftButton, {}, five);
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({5}));
    // The release lands 20 pixels left of and below the panel, outside every key.
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, QPoint(-20, panel.height() + 20));
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({}));

    panel.setFocus();
    QTest::sendKeyEvent(QTest::KeyAction::Press, &panel, Qt::Key_B, QStringLiteral("b"), {});
    QTest::mousePress(&panel, Qt::LeftButton, {}, five);
    const int b = cdupanel::SwitchForCharacter('b');
    // The mouse and the keyboard each hold a key. The list shows 5 before b.
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({5, b}));
    // Losing focus lets go of both keys, including the one still held by the mouse.
    panel.clearFocus();
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({}));
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, five);
    QCOMPARE(rig.KeysDown(k3302), Keys({}));

    QTest::mousePress(&panel, Qt::LeftButton, {}, five);
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({5}));
    // Unplugging drops every held key, and the status line reads "unplugged".
    QCOMPARE(rig.Command("unplug " + k3302), std::string("ok"));
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({}));
    QTRY_VERIFY(!panel.View().plugged);
    QCOMPARE(window.Status()->text(), QStringLiteral("unplugged"));
    // These clicks happen while the board is unplugged.
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, five);
    QTest::mousePress(&panel, Qt::LeftButton, {}, five);
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, five);
    // No presses into an unplugged board.
    QCOMPARE(rig.KeysDown(k3302), Keys({}));
    QCOMPARE(rig.Command("plug " + k3302), std::string("ok"));
    QTRY_VERIFY(panel.View().plugged);

    // Switch 72 is held through the Airbus layout, then the layout goes back to Boeing (index 0).
    const int seventy_two = 72;
    window.LayoutChoice()->setCurrentIndex(1);
    QTest::mousePress(&panel, Qt::LeftButton, {}, KeyCentre(panel, seventy_two, Layout::kAirbus));
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({seventy_two}));
    window.LayoutChoice()->setCurrentIndex(0);
    QTRY_COMPARE(rig.KeysDown(k3302), Keys({}));
}

void VboardGuiTest::lampsDisplayAndKeyLightFollowThe3302sPins() {
    Rig rig;
    QVERIFY(rig.Started());
    BoardWindow& window = rig.Window(k3302);
    PanelWidget& panel = rig.Panel(k3302);
    QVERIFY(ShowAndWait(window));
    window.resize(420, 640);
    vboard::test::HostPipe ports(rig.Pipe(k3302, 0));
    // Lamps 1 and 3, the display and the key light: pins 0, 2, 7, 6 low.
    SendReport(ports, {0x00, 0xFF, 0x3A, 0xFF, 0xFF}, 5);
    QTRY_VERIFY(panel.View().display_on);
    const auto& view = panel.View();
    // Lamps are numbered from 1 at index 0, so {true, false, true} means lamps 1 and 3. The other
    // seven entries default to false.
    QCOMPARE(view.lamps, (std::array<bool, 10>{true, false, true}));
    QCOMPARE(view.key_light, uint8_t{255});
    // A key light of 255 out of 255 shows as 100%.
    QCOMPARE(window.Status()->text(), QStringLiteral("Keys lit 100%"));
    QTest::mousePress(&panel, Qt::LeftButton, {}, KeyCentre(panel, 5, Layout::kBoeing));
    QTRY_COMPARE(panel.View().keys_down, Keys({5}));
    // The screenshot is taken with key 5 shown held.
    QVERIFY(SaveScreenshot(window, QStringLiteral("vboard-3302")));
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, KeyCentre(panel, 5, Layout::kBoeing));

    // With every pin high again, the display, the lamps and the key light all read off.
    SendReport(ports, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 5);
    QTRY_VERIFY(!panel.View().display_on);
    QCOMPARE(panel.View().lamps, (std::array<bool, 10>{}));
    QCOMPARE(panel.View().key_light, uint8_t{0});
}

void VboardGuiTest::lampsDisplayAndKeyLightFollowThe331AsMatrixAndChip() {
    Rig rig;
    QVERIFY(rig.Started());
    BoardWindow& window = rig.Window(k331A);
    PanelWidget& panel = rig.Panel(k331A);
    QVERIFY(ShowAndWait(window));
    window.resize(420, 640);
    // Index 1 of the layout choice is the Airbus layout.
    window.LayoutChoice()->setCurrentIndex(1);
    vboard::test::HostPipe ports(rig.Pipe(k331A, 0));
    vboard::test::HostPipe function(rig.Pipe(k331A, 1));
    // Matrix LED 4 (row 3, column 0) is lamp 3; LED 9 (row 0, column 1) lamp 6.
    SendReport(function, {0x15, 3, 0x01});
    // Lamp reports go to pipe 1, and the port report goes to pipe 0.
    SendReport(function, {0x15, 0, 0x02});
    SendReport(function, {0x14, 1});
    SendReport(ports, {0x00, 0xDF, 0xFF, 0xFF, 0xFF}, 5);
    // The key light as the host makes it: I2C on, chip reset, woken, driver
    // of channel 0 on, level 128.
    SendReport(function, {0x01, 1});
    SendReport(function, {0x02, 0xC3, 0x06, 0xA5, 0x5A});
    SendReport(function, {0x02, 0xC3, 0xC0, 0x00, 0x0F});
    SendReport(function, {0x02, 0xC3, 0xC0, 0x0C, 0x02});
    SendReport(function, {0x02, 0xC3, 0xC0, 0x0D, 0x00});
    SendReport(function, {0x02, 0xC3, 0xC0, 0x02, 0x80});
    // The view is polled until the last report has been applied.
    QTRY_COMPARE(panel.View().key_light, uint8_t{0x80});
    // True entries at indexes 2 and 5 are lamps 3 and 6, matching the matrix comment above.
    QCOMPARE(panel.View().lamps, (std::array<bool, 10>{false, false, true, false, false, true}));
    QVERIFY(panel.View().display_on);
    // Level 128 of 255 shows as 50%.
    QCOMPARE(window.Status()->text(), QStringLiteral("Keys lit 50%"));
    panel.setFocus();
    QTest::sendKeyEvent(QTest::KeyAction::Press, &panel, Qt::Key_A, QStringLiteral("a"), {});
    // The typed 'a' must hold the switch that 'A' maps to.
    QTRY_COMPARE(panel.View().keys_down, Keys({cdupanel::SwitchForCharacter('A')}));
    QVERIFY(SaveScreenshot(window, QStringLiteral("vboard-331A")));
    QTest::sendKeyEvent(QTest::KeyAction::Release, &panel, Qt::Key_A, QStringLiteral("a"), {});

    // Only the lamps are checked after this report.
    SendReport(function, {0x14, 0});
    QTRY_COMPARE(panel.View().lamps, (std::array<bool, 10>{}));
}

void VboardGuiTest::sliderSetsTheSensor() {
    Rig rig;
    QVERIFY(rig.Started());
    BoardWindow& window = rig.Window(k331A);
    QVERIFY(ShowAndWait(window));
    // 0x800 is 2048.
    QTRY_COMPARE(window.SensorSlider()->value(), 0x800);  // the converter's power-up light
    window.SensorSlider()->setValue(1110);
    // Read back as the host reads the converter: select register 0, read 2.
    vboard::test::HostPipe function(rig.Pipe(k331A, 1));
    // All three reports go over pipe 1.
    SendReport(function, {0x01, 1});
    SendReport(function, {0x02, 0xC2, 0xA8, 0x00});
    SendReport(function, {0x03, 0x02, 0xA9});
    std::optional<std::vector<uint8_t>> reply;
    // Up to three packets are read, each with its own five-second wait. Only one starting with
    // 0x03 is taken as the reply.
    for (int i = 0; i < 3; ++i) {
        reply = function.Receive();
        if (reply && !reply->empty() && (*reply)[0] == 0x03) {
            break;
        }
    }
    QVERIFY(reply.has_value());
    QCOMPARE((*reply)[0], uint8_t{0x03});
    // The value is the low four bits of byte 2 times 256, plus byte 3. For 1110, byte 2's low
    // nibble is 4 and byte 3 is 86.
    QCOMPARE(((*reply)[2] & 0x0F) * 256 + (*reply)[3], 1110);
    // A control line moves the slider.
    QCOMPARE(rig.Command("brightness " + k331A + " 77"), std::string("ok"));
    // The control line sets the slider to 77.
    QTRY_COMPARE(window.SensorSlider()->value(), 77);
}

void VboardGuiTest::lastWindowClosedEnds() {
    velt::test::TempDir dir("velt-vgui");
    Emulator emulator(dir.path().string(), TwoBoards());
    QCOMPARE(emulator.Start(), std::string());
    // A zero-delay timer fires once RunWindows's event loop is running. It then closes every
    // top-level window.
    QTimer::singleShot(0, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            window->close();
        }
    });
    // Closing the last window ends RunWindows with exit code 0.
    QCOMPARE(RunWindows(emulator, TwoBoards()), 0);
    QApplication::setQuitOnLastWindowClosed(false);
    // The loop thread is gone: the emulator is ours again.
    QCOMPARE(emulator.Execute("press " + k3302 + " 5"), std::string("ok"));
    // The board's file still exists before Shutdown. After Shutdown, the folder must hold nothing.
    QVERIFY(fs::exists(dir.path() / (k3302 + ".board")));
    emulator.Shutdown();
    QVERIFY(fs::is_empty(dir.path()));
}

void VboardGuiTest::quitLineEnds() {
    velt::test::TempDir dir("velt-vgui");
    Emulator emulator(dir.path().string(), TwoBoards());
    QCOMPARE(emulator.Start(), std::string());
    // Connects to the control socket that the started emulator listens on in the board folder.
    velt::test::ControlSocket control(dir.path() / "control.sock");
    QVERIFY(control.ok());
    // The quit line is sent only after the event loop has started, and it must end RunWindows with
    // 0.
    QTimer::singleShot(0, [&] { control.SendText("quit\n"); });
    QCOMPARE(RunWindows(emulator, TwoBoards()), 0);
    QApplication::setQuitOnLastWindowClosed(false);
    emulator.Shutdown();
    QVERIFY(fs::is_empty(dir.path()));
}

}  // namespace velt::vboard::gui

VELT_QTEST_MAIN(velt::vboard::gui::VboardGuiTest)
#include "vboard_gui_test.moc"
