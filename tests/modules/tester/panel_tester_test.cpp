// The test module's windows driven as velt-cdu drives them: Initialize and
// Uninitialize on the Qt GUI thread (which runs the window thread's
// dispatcher), key presses and brightness readings handed in from board
// threads, LED requests caught by a stand-in for the controller's window.
#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QtTest>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "cdupanel/dialog_units.h"
#include "cdupanel/panel_painter.h"
#include "fake_controller.h"
#include "platform/message_box.h"
#include "platform/message_windows.h"
#include "platform/owned_thread.h"
#include "test_support/qt_test_main.h"
#include "test_support/screenshots.h"
#include "tester/cdu_dlg.h"
#include "tester/panel_tester_app.h"
#include "tester/panel_widgets.h"
#include "ui/qt_dispatcher.h"

using velt::platform::MessageBoxIcon;
using velt::test::FakeController;
using Led = std::pair<int32_t, int32_t>;  // LED number, state

namespace {

constexpr int32_t kDevice = 0x1A2B;
constexpr int32_t kOtherDevice = 0x3C;
// 12:00:00.000 on some day, milliseconds since the epoch.
constexpr int64_t kNoon = 1765627200000;

std::vector<Led> Leds(const std::vector<velt::test::LedRequest>& requests, int32_t device) {
    std::vector<Led> leds;
    for (const auto& request : requests) {
        if (request.device() == device) leds.emplace_back(request.led(), request.state());
    }
    return leds;
}

// What one reset sends: every lamp off, the display off, the backlight off
// (once in the list, once more from the "Back Lighting" handling).
std::vector<Led> ResetLeds() {
    std::vector<Led> leds;
    for (int led = 1; led <= 10; ++led) leds.emplace_back(led, 0);
    leds.insert(leds.end(), {{254, 0}, {253, 0}, {253, 0}});
    return leds;
}

QAbstractButton* Button(CCDUDlg& window, int id) {
    return qobject_cast<QAbstractButton*>(window.Control(id));
}

bool Checked(CCDUDlg& window, int id) {
    return Button(window, id)->isChecked();
}

QString Text(CCDUDlg& window, int id) {
    if (auto* label = qobject_cast<QLabel*>(window.Control(id))) return label->text();
    return qobject_cast<QLineEdit*>(window.Control(id))->text();
}

tester::KeyIndicator* Key(CCDUDlg& window, int switch_number) {
    return static_cast<tester::KeyIndicator*>(window.Control(1000 + switch_number));
}

// The colour well inside a widget's frame, away from its text.
QColor FillOf(QWidget& window, QWidget& control) {
    const QImage image = window.grab().toImage();
    const QPoint inner = control.mapTo(&window, QPoint(3, 3)) * window.devicePixelRatioF();
    return image.pixelColor(inner);
}

}  // namespace

class PanelTesterTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<velt::ui::QtDispatcher> dispatcher_;
    std::unique_ptr<FakeController> controller_;
    std::unique_ptr<velt::platform::ScriptedMessageBoxProvider> boxes_;
    std::atomic<int64_t> now_{kNoon};
    std::vector<int> pauses_;
    std::unique_ptr<CPanelTesterApp> app_;

    CPanelTesterApp& App() {
        if (!app_) {
            app_ = std::make_unique<CPanelTesterApp>([this] { return now_.load(); },
                                                     [this](int ms) { pauses_.push_back(ms); });
        }
        return *app_;
    }

    CCDUDlg& OpenWindow(int32_t device = kDevice, int32_t usage = 1) {
        const int32_t result = App().Initialize(usage, device);
        CCDUDlg* window = App().Window(device);
        if (result != 0 || window == nullptr) {
            qFatal("Initialize(%d, %d) returned %d", usage, device, result);
        }
        return *window;
    }

    // Runs everything handed to the window thread so far.
    void Settle() {
        bool reached = false;
        dispatcher_->Post([&] { reached = true; });
        QTRY_VERIFY(reached);
    }

    // A press from a board thread at `at_ms`, then handled.
    void PressAt(int64_t at_ms, int n, int32_t device = kDevice, int32_t direction = 1) {
        now_ = at_ms;
        velt::platform::OwnedThread board;
        board.Start([&](velt::platform::Event&) { App().ProcessInput(device, n, direction); });
        board.Join();
        Settle();
    }

    std::vector<Led> SentLeds(int32_t device = kDevice) const {
        return Leds(controller_->requests(), device);
    }

private slots:
    void init() {
        dispatcher_ = std::make_unique<velt::ui::QtDispatcher>();
        QVERIFY(dispatcher_->IsBound());
        controller_ = std::make_unique<FakeController>();
        boxes_ = std::make_unique<velt::platform::ScriptedMessageBoxProvider>();
        velt::platform::SetMessageBoxProvider(boxes_.get());
    }

    void cleanup() {
        app_.reset();
        velt::platform::SetMessageBoxProvider(nullptr);
        boxes_.reset();
        controller_.reset();
        dispatcher_.reset();
    }

    // A new window: Boeing layout, nothing pressed or ticked, the counter at
    // 0, the right title, and every output switched off once per reset.
    void newWindow() {
        CCDUDlg& window = OpenWindow(kDevice, 2);
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowTitle(),
                 QStringLiteral("Pultrix Test Module - Device 6699 - Type 2"));
        QVERIFY(!window.windowIcon().isNull());
        QVERIFY(!(window.windowFlags() & Qt::WindowCloseButtonHint));
        QCOMPARE(qobject_cast<QGroupBox*>(window.Control(6018))->title(),
                 QStringLiteral("Boeing Layout"));
        QVERIFY(Checked(window, 6016));
        QCOMPARE(window.key_count(), 70);
        QCOMPARE(Text(window, 6034), QStringLiteral("0 Inputs received"));
        QVERIFY(window.Control(6035)->isHidden());
        QVERIFY(!window.display_on());
        for (int n = 1; n <= 72; ++n) {
            if (n == 24) {
                QVERIFY(window.Control(1024) == nullptr);
                continue;
            }
            QVERIFY2(!Key(window, n)->pressed(), qPrintable(QString::number(n)));
            QCOMPARE(Key(window, n)->isHidden(), n >= 71);
        }
        for (const int id : {6001, 6002, 6003, 6004, 6005, 6006, 6007, 6011, 6012, 6013, 6014,
                             6015, 6019, 6020, 6021, 6022, 6023, 6024, 6025, 6026, 6027, 6028}) {
            QVERIFY2(!Checked(window, id), qPrintable(QString::number(id)));
        }
        QVERIFY(window.Control(6001)->isEnabled());
        QVERIFY(!window.Control(6011)->isEnabled());
        QVERIFY(!window.Control(6019)->isHidden());
        QVERIFY(window.Control(6024)->isHidden());
        QVERIFY(!window.Control(6037)->isEnabled());
        QVERIFY(!window.Control(6031)->isEnabled());

        std::vector<Led> expected = ResetLeds();
        const std::vector<Led> once = ResetLeds();
        expected.insert(expected.end(), once.begin(), once.end());
        QCOMPARE(SentLeds(kDevice), expected);
        QVERIFY(SentLeds(0).empty());
    }

    // Controls sit where the template puts them, in dialog units of the
    // window's font.
    void controlsAtTheirPlaces_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QRect>("units");
        QTest::newRow("frame") << 6018 << QRect(7, 7, 165, 228);
        QTest::newRow("display") << 3035 << QRect(35, 29, 109, 77);
        QTest::newRow("key 1") << 1001 << QRect(138, 124, 12, 10);
        QTest::newRow("key 57") << 1057 << QRect(14, 36, 16, 8);
        QTest::newRow("key 49") << 1049 << QRect(143, 217, 12, 10);
        QTest::newRow("lamp 1") << 6019 << QRect(140, 111, 8, 10);
        QTest::newRow("lamp 5") << 6023 << QRect(159, 183, 8, 10);
        QTest::newRow("lamp 10") << 6028 << QRect(129, 16, 8, 10);
        QTest::newRow("Airbus") << 6017 << QRect(258, 20, 36, 10);
        QTest::newRow("LED 5") << 6005 << QRect(206, 108, 34, 10);
        QTest::newRow("LED 10") << 6015 << QRect(250, 108, 38, 10);
        QTest::newRow("Back Lighting") << 6007 << QRect(250, 120, 55, 10);
        QTest::newRow("level") << 6031 << QRect(257, 158, 23, 12);
        QTest::newRow("warning") << 6035 << QRect(194, 201, 118, 8);
        QTest::newRow("Reset") << 6009 << QRect(228, 221, 50, 14);
    }
    void controlsAtTheirPlaces() {
        QFETCH(int, id);
        QFETCH(QRect, units);
        CCDUDlg& window = OpenWindow();
        const velt::cdupanel::DialogUnits du(window.font());
        QCOMPARE(window.size(), du.Size(319, 242));
        const QRect pixels(du.X(units.x()), du.Y(units.y()), du.X(units.width()),
                           du.Y(units.height()));
        const QRect placed = window.Control(id)->geometry();
        QCOMPARE(placed.height(), pixels.height());
        if (id == 6031) {
            // A label wider in the font in use pushes the level box right,
            // within the "Brightness" group.
            QCOMPARE(placed.y(), pixels.y());
            QVERIFY(placed.x() >= pixels.x());
            auto* label = qobject_cast<QLabel*>(window.Control(6030));
            QVERIFY(label != nullptr);
            QVERIFY(label->width() >= label->sizeHint().width());
            QVERIFY(label->geometry().right() < placed.left());
            QVERIFY(placed.right() < window.Control(6037)->geometry().right());
            return;
        }
        QCOMPARE(placed.topLeft(), pixels.topLeft());
        // Boxes with text may grow to fit it in the font in use.
        if (qobject_cast<QAbstractButton*>(window.Control(id)) == nullptr) {
            QCOMPARE(placed.width(), pixels.width());
        } else {
            QVERIFY(placed.width() >= pixels.width());
        }
        QCOMPARE(window.Control(id)->objectName(), QString::number(id));
    }

    // Presses light their key and count; releases change nothing; switch 24
    // counts but lights nothing; the report marker 0 is no press; presses for a device without a
    // window and presses of another window stay out; Reset clears it all.
    void pressesAndReleases() {
        CCDUDlg& window = OpenWindow();
        CCDUDlg& other = OpenWindow(kOtherDevice, 2);
        PressAt(kNoon + 100, 5);
        QVERIFY(window.IsPressed(5) && Key(window, 5)->pressed());
        QCOMPARE(Text(window, 6034), QStringLiteral("1 Inputs received"));
        PressAt(kNoon + 300, 5, kDevice, 0);
        PressAt(kNoon + 500, 6, kDevice, 0);
        QVERIFY(window.IsPressed(5) && !window.IsPressed(6));
        QCOMPARE(window.inputs_received(), 1);
        PressAt(kNoon + 700, 24);
        QCOMPARE(Text(window, 6034), QStringLiteral("2 Inputs received"));
        PressAt(kNoon + 800, 0);  // a complete report starts: no key pressed
        QCOMPARE(window.inputs_received(), 2);
        for (int n = 1; n <= 72; ++n) {
            if (n != 24) QCOMPARE(Key(window, n)->pressed(), n == 5);
        }
        PressAt(kNoon + 900, 7, 0x777);
        QCOMPARE(other.inputs_received(), 0);
        QVERIFY(!other.IsPressed(7));

        const auto before = SentLeds().size();
        Button(window, 6009)->click();
        QCOMPARE(Text(window, 6034), QStringLiteral("0 Inputs received"));
        QVERIFY(!window.IsPressed(5) && !Key(window, 5)->pressed());
        const auto leds = SentLeds();
        QCOMPARE(std::vector<Led>(leds.begin() + static_cast<long>(before), leds.end()),
                 ResetLeds());
    }

    // Two presses in one wall-clock second warn when the second comes within
    // 50 ms of the first of that second; one beep until a reset.
    void switchErrorRule_data() {
        QTest::addColumn<int64_t>("first");
        QTest::addColumn<int64_t>("second");
        QTest::addColumn<bool>("otherWindow");
        QTest::addColumn<bool>("warns");
        QTest::newRow("10 and 40 ms") << kNoon + 10 << kNoon + 40 << false << true;
        QTest::newRow("10 and 59 ms") << kNoon + 10 << kNoon + 59 << false << true;
        QTest::newRow("10 and 60 ms") << kNoon + 10 << kNoon + 60 << false << false;
        QTest::newRow("10 and 70 ms") << kNoon + 10 << kNoon + 70 << false << false;
        QTest::newRow(".990 then 1.005") << kNoon + 990 << kNoon + 1005 << false << false;
        QTest::newRow("a minute apart") << kNoon + 10 << kNoon + 60020 << false << false;
        QTest::newRow("two windows") << kNoon + 10 << kNoon + 40 << true << true;
    }
    void switchErrorRule() {
        QFETCH(int64_t, first);
        QFETCH(int64_t, second);
        QFETCH(bool, otherWindow);
        QFETCH(bool, warns);
        CCDUDlg& window = OpenWindow();
        CCDUDlg& other = OpenWindow(kOtherDevice, 2);
        PressAt(first, 1);
        PressAt(second, 2, otherWindow ? kOtherDevice : kDevice);
        CCDUDlg& second_window = otherWindow ? other : window;
        QCOMPARE(!second_window.Control(6035)->isHidden(), warns);
        QVERIFY(window.Control(6035)->isHidden() || !otherWindow);
        QCOMPARE(boxes_->beeps().size(), std::size_t(warns ? 1 : 0));
        if (!warns) return;
        QCOMPARE(boxes_->beeps().front(), MessageBoxIcon::kError);
        // Still the same second: warns again, no second beep.
        PressAt(second + 5, 3, otherWindow ? kOtherDevice : kDevice);
        QCOMPARE(boxes_->beeps().size(), std::size_t{1});
        // A reset hides the warning and lets the next warning beep.
        Button(second_window, 6009)->click();
        QVERIFY(second_window.Control(6035)->isHidden());
        PressAt(kNoon + 5000, 4);
        PressAt(kNoon + 5001, 5);
        QCOMPARE(boxes_->beeps().size(), std::size_t{2});
    }

    // "Airbus" shows keys 71 and 72 and the lamps 6 to 10, and lifts keys
    // 14, 15 (5 pixels) and 22, 23 (10 pixels) once; "Boeing" puts them back.
    void layoutSwitch() {
        CCDUDlg& window = OpenWindow();
        std::map<int, QPoint> home;
        for (int n = 1; n <= 72; ++n) {
            if (n != 24) home[n] = Key(window, n)->pos();
        }
        auto lifted = [&](int n) { return n == 14 || n == 15 ? 5 : (n == 22 || n == 23 ? 10 : 0); };
        PressAt(kNoon + 100, 9);
        Button(window, 6017)->click();
        Button(window, 6017)->click();
        QCOMPARE(qobject_cast<QGroupBox*>(window.Control(6018))->title(),
                 QStringLiteral("Airbus Layout"));
        QCOMPARE(window.key_count(), 72);
        QVERIFY(window.layout_shifted());
        QVERIFY(!Key(window, 71)->isHidden() && !Key(window, 72)->isHidden());
        QVERIFY(!window.Control(6001)->isEnabled() && window.Control(6015)->isEnabled());
        QVERIFY(window.Control(6019)->isHidden() && !window.Control(6028)->isHidden());
        QCOMPARE(window.inputs_received(), 0);  // the switch resets
        for (const auto& [n, pos] : home) {
            QCOMPARE(Key(window, n)->pos(), pos - QPoint(0, lifted(n)));
        }
        Button(window, 6016)->click();
        Button(window, 6016)->click();
        QVERIFY(!window.layout_shifted());
        QVERIFY(Key(window, 71)->isHidden());
        QVERIFY(!window.Control(6019)->isHidden() && window.Control(6028)->isHidden());
        for (const auto& [n, pos] : home) QCOMPARE(Key(window, n)->pos(), pos);
        // Four layout clicks, four resets after the two of the new window.
        QCOMPARE(SentLeds().size(), 6 * ResetLeds().size());
    }

    // A box and its lamp switch together and send the LED's request; "LCD"
    // and the display picture switch the display output.
    void ledAndDisplayBoxes() {
        CCDUDlg& window = OpenWindow();
        const auto before = SentLeds().size();
        Button(window, 6003)->click();  // "LED 3"
        QVERIFY(Checked(window, 6003) && Checked(window, 6021));
        Button(window, 6021)->click();  // its lamp
        QVERIFY(!Checked(window, 6003) && !Checked(window, 6021));
        Button(window, 6022)->click();  // lamp 4
        QVERIFY(Checked(window, 6004) && Checked(window, 6022));
        Button(window, 6006)->click();  // "LCD"
        QVERIFY(window.display_on());
        QTest::mouseClick(window.Control(3035), Qt::LeftButton);
        QVERIFY(!window.display_on() && !Checked(window, 6006));
        Button(window, 6017)->click();  // Airbus: LEDs 6 to 10
        const auto airbus = SentLeds().size();
        Button(window, 6013)->click();  // "LED 8"
        QVERIFY(Checked(window, 6026));
        const auto leds = SentLeds();
        const std::vector<Led> clicks(leds.begin() + static_cast<long>(before),
                                      leds.begin() + static_cast<long>(before) + 5);
        QCOMPARE(clicks, (std::vector<Led>{{3, 1}, {3, 0}, {4, 1}, {254, 1}, {254, 0}}));
        QCOMPARE(leds.at(airbus), Led(8, 1));
        QCOMPARE(leds.size(), airbus + 1);
    }

    // "Back Lighting" enables the brightness box and sends 253; unticking it
    // empties the box; readings fill it even while it is disabled.
    void backlightAndBrightness() {
        CCDUDlg& window = OpenWindow();
        auto brightness = [&](int32_t level) {
            velt::platform::OwnedThread board;
            board.Start([&](velt::platform::Event&) { App().ProcessBrightness(kDevice, level); });
            board.Join();
            Settle();
        };
        brightness(200);
        QCOMPARE(Text(window, 6031), QStringLiteral("200"));
        const auto before = SentLeds().size();
        Button(window, 6007)->click();
        for (const int id : {6037, 6030, 6031}) QVERIFY(window.Control(id)->isEnabled());
        QCOMPARE(Text(window, 6031), QStringLiteral("200"));
        Button(window, 6007)->click();
        QCOMPARE(Text(window, 6031), QString());
        for (const int id : {6037, 6030, 6031}) QVERIFY(!window.Control(id)->isEnabled());
        brightness(-7);
        QCOMPARE(Text(window, 6031), QStringLiteral("-7"));
        const auto leds = SentLeds();
        QCOMPARE(std::vector<Led>(leds.begin() + static_cast<long>(before), leds.end()),
                 (std::vector<Led>{{253, 1}, {253, 0}}));
        App().ProcessBrightness(0x999, 5);  // no such window: nothing
        Settle();
        QCOMPARE(Text(window, 6031), QStringLiteral("-7"));
    }

    // Initialize: usage 0 does nothing, a second call for a device keeps its
    // window, a usage the module lacks is refused. Uninitialize: 0 and
    // unknown ids, then the window goes.
    void initializeAndUninitialize() {
        QCOMPARE(App().Initialize(0, 0), 0);
        QCOMPARE(App().Initialize(4, kDevice), 6);
        QVERIFY(App().Window(kDevice) == nullptr);
        QVERIFY(controller_->requests().empty());
        CCDUDlg& window = OpenWindow(kDevice, 1);
        PressAt(kNoon + 100, 5);
        const auto sent = SentLeds().size();
        QCOMPARE(App().Initialize(3, kDevice), 0);
        QCOMPARE(App().Window(kDevice), &window);
        QCOMPARE(window.inputs_received(), 1);
        QCOMPARE(SentLeds().size(), sent);
        int windows = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            windows += dynamic_cast<CCDUDlg*>(widget) != nullptr;
        }
        QCOMPARE(windows, 1);

        QPointer<CCDUDlg> alive(&window);
        QCOMPARE(App().Uninitialize(0), 0);
        QCOMPARE(App().Uninitialize(0x999), 6);
        QVERIFY(alive);
        QCOMPARE(App().Uninitialize(kDevice), 0);
        QVERIFY(!alive);
        QVERIFY(App().Window(kDevice) == nullptr);
        QCOMPARE(App().Uninitialize(kDevice), 6);
        QVERIFY(boxes_->records().empty());
    }

    // Escape, Enter and closing leave the window as it is.
    void cannotBeClosed() {
        CCDUDlg& window = OpenWindow();
        PressAt(kNoon + 100, 5);
        for (QWidget* target : {static_cast<QWidget*>(&window), window.Control(6009)}) {
            for (const auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
                QTest::keyClick(target, key);
            }
        }
        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QCOMPARE(window.inputs_received(), 1);  // Enter did not press "&Reset"
    }

    // The test report request is answered with a report to the controller's
    // window, or -1 when there is none.
    void testReportRequest() {
        const auto report =
            velt::platform::RegisterWindowMessage("{E18FAE0A-55E3-4202-B37E-429FB3562421}");
        const auto request =
            velt::platform::RegisterWindowMessage("{7FCB0118-0251-4982-A7EA-3E81EED46902}");
        controller_.reset();
        CCDUDlg& window = OpenWindow();
        const auto handle = velt::platform::FindMessageWindow(
            "#32770", "Pultrix Test Module - Device 6699 - Type 1");
        QCOMPARE(handle, window.message_window());
        velt::platform::LResult answer = 0;
        QVERIFY(velt::platform::SendMessage(handle, request, 0, 0, &answer));
        QCOMPARE(answer, velt::platform::LResult{-1});

        std::vector<std::pair<velt::platform::WParam, velt::platform::LParam>> reports;
        const auto controller = velt::platform::CreateMessageWindow(
            *dispatcher_, "#32770", "VELT-Pultrix",
            [&](velt::platform::MessageId message, velt::platform::WParam wparam,
                velt::platform::LParam lparam) -> velt::platform::LResult {
                if (message == report) reports.emplace_back(wparam, lparam);
                return 0;
            });
        answer = -5;
        QVERIFY(velt::platform::SendMessage(handle, request, 0, 0, &answer));
        QCOMPARE(answer, velt::platform::LResult{0});
        Settle();
        QCOMPARE(reports.size(), std::size_t{1});
        QCOMPARE(reports[0].first, velt::platform::WParam{kDevice});
        QCOMPARE(reports[0].second, velt::platform::LParam{0});
        velt::platform::DestroyMessageWindow(controller);
    }

    // A press handed over just before Uninitialize is dropped with the
    // window: it never reaches the freed window, nor the device's next one.
    void pressQueuedBeforeUninitialize() {
        OpenWindow();
        App().ProcessInput(kDevice, 5, 1);  // queued, not yet run
        App().ProcessBrightness(kDevice, 99);
        QCOMPARE(App().Uninitialize(kDevice), 0);
        CCDUDlg& again = OpenWindow();
        Settle();
        QCOMPARE(again.inputs_received(), 0);
        QCOMPARE(Text(again, 6031), QString());
    }

    // Board threads press and report brightness without pause while the
    // window thread takes the device in and out of service.
    void boardThreadsRacingUninitialize() {
        std::atomic<int> calls{0};
        velt::platform::OwnedThread keys;
        velt::platform::OwnedThread light;
        App();
        keys.Start([&](velt::platform::Event& stop) {
            for (int n = 1; !stop.IsSet(); n = n % 72 + 1) {
                app_->ProcessInput(kDevice, n, 1);
                ++calls;
            }
        });
        light.Start([&](velt::platform::Event& stop) {
            for (int level = 0; !stop.IsSet(); level = (level + 1) % 256) {
                app_->ProcessBrightness(kDevice, level);
            }
        });
        for (int round = 0; round < 20; ++round) {
            OpenWindow();
            QCoreApplication::processEvents();
            QCOMPARE(App().Uninitialize(kDevice), 0);
        }
        CCDUDlg& last = OpenWindow();
        const int seen = calls.load();
        QTRY_VERIFY(calls.load() > seen + 100);
        QTRY_VERIFY(last.inputs_received() > 0);
        keys.Stop();
        light.Stop();
        QCOMPARE(App().Uninitialize(kDevice), 0);
        Settle();
    }

    // Windows can be made only on the GUI thread of a QApplication whose
    // thread runs the window loop; otherwise the box and result 6.
    void creationFailure() {
        int32_t result = 0;
        velt::platform::OwnedThread board;
        board.Start([&](velt::platform::Event&) { result = App().Initialize(1, kDevice); });
        board.Join();
        QCOMPARE(result, 6);
        dispatcher_.reset();  // the GUI thread runs no window loop now
        QCOMPARE(App().Initialize(2, kOtherDevice), 6);
        QVERIFY(App().Window(kDevice) == nullptr && App().Window(kOtherDevice) == nullptr);
        const auto records = boxes_->records();
        QCOMPARE(records.size(), std::size_t{2});
        for (const auto& box : records) {
            QCOMPARE(box.text, std::string("Unable to create test module dialog"));
            QCOMPARE(box.icon, MessageBoxIcon::kError);
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            QVERIFY(dynamic_cast<CCDUDlg*>(widget) == nullptr);
        }
    }

    // The library's end closes every window left, pausing 50 ms after each.
    void shutdownClosesWindows() {
        QPointer<CCDUDlg> first(&OpenWindow(kDevice, 1));
        QPointer<CCDUDlg> second(&OpenWindow(kOtherDevice, 3));
        app_.reset();
        QVERIFY(!first && !second);
        QCOMPARE(pauses_, (std::vector<int>{50, 50}));
        for (const char* title : {"Pultrix Test Module - Device 6699 - Type 1",
                                  "Pultrix Test Module - Device 60 - Type 3"}) {
            QCOMPARE(velt::platform::FindMessageWindow("", title), velt::platform::kNoWindow);
        }
    }

    // Pictures of both layouts with keys pressed, the display on and the
    // warning shown; the painted colours are checked, the files are for a
    // person to look at.
    void screenshots() {
        CCDUDlg& window = OpenWindow();
        for (const auto& [n, at] : std::map<int, int>{{1, 10}, {13, 30}, {57, 400}, {40, 600}}) {
            PressAt(kNoon + at, n);
        }
        Button(window, 6006)->click();
        Button(window, 6002)->click();
        Button(window, 6007)->click();
        App().ProcessBrightness(kDevice, 128);
        Settle();
        QVERIFY(!window.Control(6035)->isHidden());
        QCOMPARE(FillOf(window, *Key(window, 1)), velt::cdupanel::kPressedKey);
        QCOMPARE(FillOf(window, *Key(window, 2)), velt::cdupanel::kIdleKey);
        const QRect display = window.Control(3035)->geometry();
        const QImage image = window.grab().toImage();
        QCOMPARE(image.pixelColor(display.center().x(), display.top() + 6),
                 velt::cdupanel::kDisplayOn);
        QVERIFY(SaveScreenshot(window, QStringLiteral("panel-tester-boeing")));

        Button(window, 6017)->click();
        for (const auto& [n, at] : std::map<int, int>{{71, 10}, {15, 30}, {22, 400}, {8, 600}}) {
            PressAt(kNoon + 2000 + at, n);
        }
        Button(window, 6006)->click();
        Button(window, 6013)->click();
        QVERIFY(!window.Control(6035)->isHidden());
        QCOMPARE(FillOf(window, *Key(window, 71)), velt::cdupanel::kPressedKey);
        QVERIFY(SaveScreenshot(window, QStringLiteral("panel-tester-airbus")));
    }
};

VELT_QTEST_MAIN(PanelTesterTest)
#include "panel_tester_test.moc"
