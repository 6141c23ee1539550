// The main window, the about box and the commands of the main dialog,
// driven through keys and clicks, offscreen.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cdupanel/dialog_units.h"
#include "core/settings_file.h"
#include "platform/message_box.h"
#include "test_support/qt_test_main.h"
#include "test_support/screenshots.h"
#include "ui/about_dialog.h"
#include "ui/controller_window.h"
#include "ui/main_window.h"
#include "ui/qt_dispatcher.h"
#include "ui/qt_message_box_provider.h"

using namespace velt::ui;
using velt::cdupanel::DialogUnits;

namespace {

// The message-box provider for one test; the previous one comes back after.
class ScopedBoxes {
public:
    // Installs the provider for this scope and keeps the one it replaced. Tests declare their
    // provider before ScopedBoxes, so the old provider is put back before the scripted one goes
    // away.
    explicit ScopedBoxes(velt::platform::MessageBoxProvider* provider)
        : before_(velt::platform::SetMessageBoxProvider(provider)) {}
    ~ScopedBoxes() { velt::platform::SetMessageBoxProvider(before_); }

private:
    velt::platform::MessageBoxProvider* before_;
};

// Runs `check` on the modal window that opens next, then closes it.
void OnNextModal(std::function<void(QWidget&)> check) {
    // A zero-delay timer fires only once an event loop runs, which here is inside the loop of the
    // modal window that the next call opens, so set this up before that call. Escape closes the
    // window if check left it open, letting the opening call return.
    QTimer::singleShot(0, [check = std::move(check)] {
        QWidget* modal = QApplication::activeModalWidget();
        QVERIFY2(modal != nullptr, "no modal window opened");
        check(*modal);
        if (modal->isVisible()) QTest::keyClick(modal, Qt::Key_Escape);
    });
}

// Replaces the file's whole content, creating the file if it is missing.
void WriteSettings(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

}  // namespace

// Qt runs each private slot as a separate test, and each _data slot supplies the rows for the slot
// of the same name.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void contents() {
        // The command callback is ignored here; only the window's contents are checked.
        MainWindow window([](int) {});
        window.show();
        QCOMPARE(window.windowTitle(), QString("VELT-Pultrix"));
        QCOMPARE(window.module_field()->text(), QString("Not configured"));
        QVERIFY(window.module_field()->isReadOnly());
        QCOMPARE(window.hide_button()->text(), QString("&Hide"));
        QCOMPARE(window.shutdown_button()->text(), QString("&Shutdown"));
        // The label must be visible, not only present among the window's children.
        QList<QLabel*> labels = window.findChildren<QLabel*>();
        const bool has_label = std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->text() == "Configuration:" && label->isVisible();
        });
        QVERIFY(has_label);
        window.SetModuleNameText("Panel Tester");
        QCOMPARE(window.module_field()->text(), QString("Panel Tester"));
        QVERIFY(SaveScreenshot(window, "main-window"));
    }

    void commands_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("expected");
        QTest::newRow("Enter") << "enter" << kCommandOk;
        QTest::newRow("Escape") << "escape" << kCommandHide;
        QTest::newRow("Hide button") << "hide" << kCommandHide;
        QTest::newRow("Shutdown button") << "shutdown" << kCommandShutdown;
        QTest::newRow("Enter on the focused Shutdown button")
            << "enter on shutdown" << kCommandShutdown;
        QTest::newRow("window closed") << "close" << kCommandHide;
    }

    // Every way into the window gives exactly one command, and the window
    // does not end or hide itself: the owner decides.
    void commands() {
        QFETCH(QString, action);
        QFETCH(int, expected);
        std::vector<int> commands;
        // Every command the window sends is collected, so the check below can require exactly one.
        MainWindow window([&commands](int command) { commands.push_back(command); });
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Focus starts in the read-only module field, so Enter there gives the window's default
        // command. The Enter row on the Shutdown button gives Shutdown instead.
        window.module_field()->setFocus();
        if (action == "enter") QTest::keyClick(&window, Qt::Key_Return);
        if (action == "escape") QTest::keyClick(&window, Qt::Key_Escape);
        if (action == "hide") QTest::mouseClick(window.hide_button(), Qt::LeftButton);
        if (action == "shutdown") QTest::mouseClick(window.shutdown_button(), Qt::LeftButton);
        if (action == "enter on shutdown") {
            window.shutdown_button()->setFocus();
            QTest::keyClick(window.shutdown_button(), Qt::Key_Return);
        }
        if (action == "close") window.close();
        QCOMPARE(commands, std::vector<int>{expected});
        QVERIFY(window.isVisible());
    }

    // Sizes come from dialog units of the font in use: a larger font (a
    // desktop with a larger scale or font) gives a larger window.
    void sizesFollowTheFont() {
        QFont small = QApplication::font();
        small.setPixelSize(10);
        QFont large = small;
        large.setPixelSize(20);
        const DialogUnits small_units(small);
        const DialogUnits large_units(large);
        // Doubling the pixel size must make both sizes more than half again as large: if the small
        // font gives X(197) = 300, the large one must give more than 450.
        QVERIFY(large_units.X(197) > small_units.X(197) * 3 / 2);
        QVERIFY(large_units.Y(46) > small_units.Y(46) * 3 / 2);
        // 4 horizontal units are one average character, 8 vertical one line.
        QCOMPARE(small_units.X(4), small_units.base_width());
        QCOMPARE(small_units.Y(8), small_units.base_height());

        // The window is 197 units of the application's font wide, and at
        // least 46 high (more only where the style's controls need it).
        const QFont before = QApplication::font();
        // The font is switched only around construction and show, then restored so later tests
        // keep the default. The window keeps the width it was sized to with the large font.
        QApplication::setFont(large);
        MainWindow window([](int) {});
        window.show();
        QApplication::setFont(before);
        QCOMPARE(window.width(), large_units.X(197));
        QVERIFY(window.height() >= large_units.Y(46));
    }

    void aboutBox_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("module");
        QTest::newRow("module configured")
            << "[Configuration]\nmodule=/opt/velt/modules/PanelTester.so\n"
            << "/opt/velt/modules/PanelTester.so";
        QTest::newRow("key names are not case sensitive")
            << "[configuration]\nMODULE=KeyfeedA320.so\n"
            << "KeyfeedA320.so";
        QTest::newRow("no module") << "[Configuration]\nDelay=0\n"
                                   << "";
        QTest::newRow("no settings file") << ""
                                          << "";
    }

    void aboutBox() {
        QFETCH(QString, settings);
        QFETCH(QString, module);
        const std::string path = std::string(getenv("XDG_CONFIG_HOME")) + "/about-test.ini";
        // Removed first so a file from an earlier row cannot leak in; the no-settings-file row
        // then leaves no file at all.
        std::remove(path.c_str());
        if (!settings.isEmpty()) WriteSettings(path, settings.toStdString());
        // The box reads the module from the path it is given, leaving the field empty when the key
        // or the file is missing.
        CAboutDlg about(path);
        about.show();
        QCOMPARE(about.windowTitle(), QString("About..."));
        QVERIFY(QRegularExpression("^Version [0-9]+(\\.[0-9]+)*$")
                    .match(about.version_line()->text())
                    .hasMatch());
        QVERIFY(!about.legal_notice()->text().isEmpty());
        QCOMPARE(about.module_field()->text(), module);
        QVERIFY(about.module_field()->isReadOnly());
        const DialogUnits units(about.font());
        // The width is exactly 282 dialog units of the box's own font, while the height may grow
        // beyond 119 units.
        QCOMPARE(about.width(), units.X(282));
        QVERIFY(about.height() >= units.Y(119));
        if (!module.isEmpty()) QVERIFY(SaveScreenshot(about, "about-box"));
        // OK is the default button: Enter closes the box as accepted.
        QTest::keyClick(&about, Qt::Key_Return);
        QCOMPARE(about.result(), int(QDialog::Accepted));
    }

    void shutdownAsksFirst_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("ended");
        QTest::newRow("No keeps it running") << velt::platform::kIdNo << false;
        QTest::newRow("Yes ends it") << velt::platform::kIdYes << true;
    }

    void shutdownAsksFirst() {
        QFETCH(int, answer);
        QFETCH(bool, ended);
        QtDispatcher dispatcher;
        // The scripted provider answers with the row's answer and records each box it was asked to
        // show.
        velt::platform::ScriptedMessageBoxProvider boxes{answer};
        ScopedBoxes scoped(&boxes);
        ControllerWindow window(&dispatcher);
        QVERIFY(window.CreateWindows());
        window.main_window().show();
        // The click must raise exactly one question; Ended and HasEnded then follow only from the
        // answer.
        QTest::mouseClick(window.main_window().shutdown_button(), Qt::LeftButton);
        const auto asked = boxes.records();
        QCOMPARE(asked.size(), std::size_t{1});
        QCOMPARE(asked[0].text, std::string(kShutdownQuestion));
        QCOMPARE(asked[0].text,
                 std::string("Are you sure you wish to shutdown the VELT-CDU software?"));
        QCOMPARE(asked[0].icon, velt::platform::MessageBoxIcon::kQuestion);
        QCOMPARE(asked[0].buttons, velt::platform::MessageBoxButtons::kYesNo);
        QCOMPARE(window.Ended(), ended);
        QCOMPARE(dispatcher.HasEnded(), ended);
        // The window modules address goes with the dialog, and only then.
        const bool found = velt::platform::FindMessageWindow("#32770", "VELT-Pultrix") !=
                           velt::platform::kNoWindow;
        QCOMPARE(found, !ended);
    }

    // The question as a person sees it, answered No.
    void shutdownQuestionBox() {
        QtDispatcher dispatcher;
        QtMessageBoxProvider boxes(dispatcher);
        bool shot = false;
        // The hook runs as the box is shown. The zero-delay timer, parented to the box, fires
        // inside the box's own loop, takes the screenshot, presses Alt+N, and clicks No should the
        // key not have closed the box.
        boxes.SetShownHook([&shot](QMessageBox& box) {
            QTimer::singleShot(0, &box, [&box, &shot] {
                shot = SaveScreenshot(box, "shutdown-question");
                QTest::keyClick(&box, Qt::Key_N, Qt::AltModifier);
                if (box.isVisible()) box.button(QMessageBox::No)->click();
            });
        });
        ScopedBoxes scoped(&boxes);
        ControllerWindow window(&dispatcher);
        // OnCommand returns only after the box has closed, so shot is already set when it is
        // checked.
        window.OnCommand(kCommandShutdown);
        QVERIFY(shot);
        QVERIFY(!window.Ended());
    }

    // Offscreen has no tray: Hide minimises here (tray_e2e_test sees it hide).
    void windowCommands() {
        QtDispatcher dispatcher;
        // No answer is scripted here; only the information box of the Configure step is recorded
        // and checked.
        velt::platform::ScriptedMessageBoxProvider boxes;
        ScopedBoxes scoped(&boxes);
        ControllerWindow window(&dispatcher);
        MainWindow& main = window.main_window();

        window.OnCommand(kCommandShowWindow);
        QVERIFY(main.isVisible() && !main.isMinimized());
        // Escape and Enter each leave the window minimised rather than hidden, and
        // kCommandShowWindow brings it back each time.
        QTest::keyClick(&main, Qt::Key_Escape);
        QVERIFY(main.isMinimized());
        window.OnCommand(kCommandShowWindow);
        QVERIFY(!main.isMinimized());
        QTest::keyClick(&main, Qt::Key_Return);
        QVERIFY(main.isMinimized());

        // Configure with no board open says so and opens nothing.
        window.OnCommand(kCommandConfigure);
        const auto asked = boxes.records();
        QCOMPARE(asked.size(), std::size_t{1});
        QCOMPARE(asked[0].text, std::string("No CDU's detect in the system to configure.\n\n"
                                            "Please connect a CDU before attempting to change "
                                            "the configuration."));
        QCOMPARE(asked[0].icon, velt::platform::MessageBoxIcon::kInformation);

        // About opens the about box modally.
        QString opened;
        // Set up before About because OnCommand does not return until the modal box closes.
        OnNextModal([&opened](QWidget& modal) {
            if (dynamic_cast<CAboutDlg*>(&modal) != nullptr) opened = modal.windowTitle();
        });
        window.OnCommand(kCommandAbout);
        QCOMPARE(opened, QString("About..."));
        QVERIFY(!window.Ended());

        // With no dialog open, Exit ends both the window and the dispatcher before OnCommand
        // returns.
        window.OnCommand(kCommandExit);
        QVERIFY(window.Ended());
        QVERIFY(dispatcher.HasEnded());
    }

    // A stop during the start-up delay cuts it short; the orderly end runs
    // once the start-up has returned, and the main window never shows.
    void stopDuringTheStartUpDelay() {
        const std::string settings =
            std::string(getenv("XDG_CONFIG_HOME")) + "/Quillmark Limited/VELT-CDU/VELT-CDU.INI";
        // Creates the folder above the INI file; section drops the part after the last slash.
        QDir().mkpath(QString::fromStdString(settings).section('/', 0, -2));
        WriteSettings(settings, "[Configuration]\nDelay=30\n");
        QtDispatcher dispatcher;
        velt::platform::ScriptedMessageBoxProvider boxes;
        ScopedBoxes scoped(&boxes);
        ControllerWindow window(&dispatcher);
        QVERIFY(window.CreateWindows());
        bool ended_at_once = true;
        // The timer fires 100 ms into the 30-second delay, inside Start's wait. EndDialog there
        // must not end the window at once, so ended_at_once is false, and Start then returns false
        // with the end done.
        QTimer::singleShot(100, [&] {
            window.EndDialog(0);
            ended_at_once = window.Ended();
        });
        QVERIFY(!window.Start());
        // Removed straight away so the delay does not reach later tests.
        std::remove(settings.c_str());
        QVERIFY(!ended_at_once);
        QVERIFY(window.Ended());
        QVERIFY(dispatcher.HasEnded());
        QVERIFY(!window.main_window().isVisible());
    }

    // Exit chosen while a dialog is open (here the about box) closes the
    // dialog, and the orderly stop waits until the calls under it have
    // unwound: until then the window modules address still answers.
    void endWaitsForOpenDialogsToUnwind() {
        QtDispatcher dispatcher;
        velt::platform::ScriptedMessageBoxProvider boxes;
        ScopedBoxes scoped(&boxes);
        ControllerWindow window(&dispatcher);
        QVERIFY(window.CreateWindows());
        bool gone_while_nested = true;
        bool about_returned = false;
        // The posted call runs inside Run. About blocks in its modal loop, and the zero-delay
        // timer fires within that loop, choosing Exit while About's call is still on the stack.
        // The message window must still be found then, and be gone only after About has returned
        // and Run has ended with 0.
        dispatcher.Post([&] {
            QTimer::singleShot(0, [&] {
                window.OnCommand(kCommandExit);
                gone_while_nested = velt::platform::FindMessageWindow("#32770", "VELT-Pultrix") ==
                                    velt::platform::kNoWindow;
            });
            window.OnCommand(kCommandAbout);
            about_returned = true;
        });
        QCOMPARE(dispatcher.Run(), 0);
        QVERIFY(about_returned);
        QVERIFY(!gone_while_nested);
        QVERIFY(window.Ended());
        QCOMPARE(velt::platform::FindMessageWindow("#32770", "VELT-Pultrix"),
                 velt::platform::kNoWindow);
    }

    // Without a tray (offscreen has none) the main window shows after the
    // start and says why; the start-up tooltip is replaced and the menu
    // answers.
    void startWithoutATray() {
        QtDispatcher dispatcher;
        velt::platform::ScriptedMessageBoxProvider boxes;
        ScopedBoxes scoped(&boxes);
        ControllerWindow window(&dispatcher);
        QVERIFY(window.CreateWindows());
        // Start returns true and shows the main window itself, since there is no tray to show
        // instead.
        QVERIFY(window.Start());
        QVERIFY(window.main_window().isVisible());
        QVERIFY(window.main_window().note()->isVisible());
        QVERIFY(window.main_window().note()->text().contains("No system tray"));
        QVERIFY(window.tray() != nullptr);
        QVERIFY(!window.tray()->IsShown());
        QVERIFY(!window.tray()->MenuLocked());
        QVERIFY(!window.tray()->IsAnimating());
        QCOMPARE(window.tray()->TooltipText(), QString("VELT-CDU"));
        QVERIFY(SaveScreenshot(window.main_window(), "main-window-no-tray"));
        // The width is exactly 197 dialog units of the window's own font.
        QCOMPARE(window.main_window().width(), DialogUnits(window.main_window().font()).X(197));
        // Hidden, it could not come back: Escape and Hide minimise it.
        QTest::keyClick(&window.main_window(), Qt::Key_Escape);
        QVERIFY(window.main_window().isVisible());
        QVERIFY(window.main_window().isMinimized());
        window.OnCommand(kCommandShowWindow);
        QVERIFY(!window.main_window().isMinimized());
        QTest::mouseClick(window.main_window().hide_button(), Qt::LeftButton);
        QVERIFY(window.main_window().isMinimized());
        window.EndDialog(0);
    }

    // During the start-up delay the icon animates and its menu is locked;
    // window events keep being handled meanwhile.
    void startUpDelayLocksTheMenu() {
        const std::string settings =
            std::string(getenv("XDG_CONFIG_HOME")) + "/Quillmark Limited/VELT-CDU/VELT-CDU.INI";
        QDir().mkpath(QString::fromStdString(settings).section('/', 0, -2));
        // A one-second delay keeps Start waiting long enough for the 100 ms timer to sample the
        // tray while the delay runs.
        WriteSettings(settings, "[Configuration]\nDelay=1\n");
        QtDispatcher dispatcher;
        velt::platform::ScriptedMessageBoxProvider boxes;
        ScopedBoxes scoped(&boxes);
        ControllerWindow window(&dispatcher);
        QVERIFY(window.CreateWindows());
        std::optional<bool> locked;
        std::optional<bool> animating;
        std::optional<bool> double_click_acted;
        QString tooltip;
        QTimer::singleShot(100, [&] {
            locked = window.tray()->MenuLocked();
            animating = window.tray()->IsAnimating();
            tooltip = window.tray()->TooltipText();
            // A double click during the delay answers false: it is not acted on while the menu is
            // locked.
            double_click_acted = window.tray()->OnActivated(QSystemTrayIcon::DoubleClick);
        });
        QVERIFY(window.Start());
        std::remove(settings.c_str());
        QVERIFY2(locked.has_value(), "no window event ran during the delay");
        QVERIFY(*locked);
        QVERIFY(*animating);
        QCOMPARE(tooltip, QString("CDU Loading..."));
        QVERIFY(!*double_click_acted);
        // Once Start has returned, the menu is unlocked and the animation has stopped.
        QVERIFY(!window.tray()->MenuLocked());
        QVERIFY(!window.tray()->IsAnimating());
        window.EndDialog(0);
    }
};

VELT_QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
