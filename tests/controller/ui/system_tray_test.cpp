// The tray icon's menu, default item, lock and tooltip, offscreen (no tray
// host: the icon object works without being shown).
#include <QAction>
#include <QMenu>

#include <vector>

#include "test_support/qt_test_main.h"
#include "ui/app_icons.h"
#include "ui/main_window.h"
#include "ui/system_tray.h"

using namespace velt::ui;

// Each test builds its own tray with a callback that appends every command it dispatches to a
// vector, so a test can compare what ran, and in what order, against a plain list.
class SystemTrayTest : public QObject {
    Q_OBJECT

private slots:
    // Builds the menu and checks its title, its four entries in order with the default marked, and
    // that triggering each non-separator entry hands its command to the callback.
    void menu() {
        std::vector<int> commands;
        CSystemTray tray([&commands](int command) { commands.push_back(command); }, "VELT-CDU",
                         QIcon());
        // Set before BuildMenu, so the built menu is expected to carry the About entry as its
        // defaultAction.
        tray.SetMenuDefaultItem(kCommandAbout);
        const auto menu = tray.BuildMenu();
        QCOMPARE(menu->title(), QString("VELT-CDU"));
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 4);
        QCOMPARE(actions[0]->text(), QString("&Configure..."));
        QCOMPARE(actions[1]->text(), QString("&About..."));
        QVERIFY(actions[2]->isSeparator());
        QCOMPARE(actions[3]->text(), QString("E&xit"));
        QCOMPARE(menu->defaultAction(), actions[1]);
        // The separator at index 2 is skipped; triggering the other three must record configure,
        // about and exit in exactly that order.
        for (QAction* action : {actions[0], actions[1], actions[3]}) action->trigger();
        QCOMPARE(commands, (std::vector<int>{kCommandConfigure, kCommandAbout, kCommandExit}));
    }

    // Each row gives the lock state, the activation reason, whether OnActivated reports it acted,
    // whether a menu is left open, and the one command expected, with 0 standing for none.
    void lockIgnoresClicks_data() {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("acted");
        QTest::addColumn<bool>("menu_opened");
        QTest::addColumn<int>("command");
        // Locked: neither a context click nor a double click acts, opens a menu or sends a
        // command.
        QTest::newRow("locked, right click")
            << true << int(QSystemTrayIcon::Context) << false << false << 0;
        QTest::newRow("locked, double click")
            << true << int(QSystemTrayIcon::DoubleClick) << false << false << 0;
        QTest::newRow("right click") << false << int(QSystemTrayIcon::Context) << true << true << 0;
        // Unlocked, a double click runs kCommandAbout, the default item set in the test body, and
        // opens no menu.
        QTest::newRow("double click runs the default item")
            << false << int(QSystemTrayIcon::DoubleClick) << true << false << kCommandAbout;
        // A single click counts as handled, yet it opens no menu and sends no command.
        QTest::newRow("single click does nothing")
            << false << int(QSystemTrayIcon::Trigger) << true << false << 0;
    }

    void lockIgnoresClicks() {
        QFETCH(bool, locked);
        QFETCH(int, reason);
        QFETCH(bool, acted);
        QFETCH(bool, menu_opened);
        QFETCH(int, command);
        std::vector<int> commands;
        CSystemTray tray([&commands](int c) { commands.push_back(c); }, "VELT-CDU", QIcon());
        tray.SetMenuDefaultItem(kCommandAbout);
        tray.SetMenuLock(locked);
        QCOMPARE(tray.OnActivated(static_cast<QSystemTrayIcon::ActivationReason>(reason)), acted);
        // open_menu is non-null only while a menu opened by the activation is still open.
        QCOMPARE(tray.open_menu() != nullptr, menu_opened);
        // The open menu is closed so it does not outlive this row.
        if (menu_opened) tray.open_menu()->close();
        // A command of 0 expects an empty list; any other value expects exactly that one command.
        QCOMPARE(commands, command == 0 ? std::vector<int>{} : std::vector<int>{command});
    }

    // The notification in the system's terms (icon id, mouse message).
    void trayNotification_data() {
        // Each row feeds OnTrayNotification an icon id and a mouse message and gives the int it
        // must return and the one command expected, 0 meaning none.
        QTest::addColumn<bool>("locked");
        QTest::addColumn<qulonglong>("icon_id");
        QTest::addColumn<qlonglong>("mouse_message");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("command");
        QTest::newRow("double click")
            << false << qulonglong(129) << qlonglong(0x0203) << 1 << kCommandAbout;
        // Only the id the other rows use belongs to this tray; a notification for a different id
        // answers 0 and runs nothing.
        QTest::newRow("another icon's") << false << qulonglong(130) << qlonglong(0x0203) << 0 << 0;
        // A locked tray answers 0 even for its own icon's double click.
        QTest::newRow("locked") << true << qulonglong(129) << qlonglong(0x0203) << 0 << 0;
        // The mouse-move row still answers 1, as the double click does, but runs no command.
        QTest::newRow("mouse move") << false << qulonglong(129) << qlonglong(0x0200) << 1 << 0;
    }

    void trayNotification() {
        QFETCH(bool, locked);
        QFETCH(qulonglong, icon_id);
        QFETCH(qlonglong, mouse_message);
        QFETCH(int, answer);
        QFETCH(int, command);
        std::vector<int> commands;
        CSystemTray tray([&commands](int c) { commands.push_back(c); }, "VELT-CDU", QIcon());
        tray.SetMenuDefaultItem(kCommandAbout);
        tray.SetMenuLock(locked);
        QCOMPARE(tray.OnTrayNotification(icon_id, mouse_message), answer);
        QCOMPARE(commands, command == 0 ? std::vector<int>{} : std::vector<int>{command});
    }

    // Tooltips are bounded in UTF-8 bytes, not characters, so the rows probe the 64-byte edge from
    // both sides.
    void tooltipIsCutTo64Bytes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString sixty_four(64, 'x');
        QTest::newRow("short") << "CDU Loading..."
                               << "CDU Loading...";
        QTest::newRow("exactly 64") << sixty_four << sixty_four;
        // 70 one-byte characters are cut after the 64th.
        QTest::newRow("70 cut to 64") << QString(70, 'y') << QString(64, 'y');
        // 63 ASCII bytes and a two-byte letter: the letter does not fit.
        QTest::newRow("no half character") << QString(63, 'z') + QChar(0x00E9) << QString(63, 'z');
    }

    void tooltipIsCutTo64Bytes() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The text given to the constructor becomes the tooltip, so the cut also applies at
        // construction.
        CSystemTray tray([](int) {}, text, QIcon());
        QCOMPARE(tray.TooltipText(), expected);
        // SetTooltipText is checked only against the 64-byte bound, whatever the exact cut.
        tray.SetTooltipText(text + "more");
        QCOMPARE(tray.TooltipText().toUtf8().size() <= 64, true);
    }

    // The two frames are there in every size and differ from each other.
    void iconsInEverySize() {
        const QIcon still = ProgramIcon();
        const QIcon busy = BusyIcon();
        // Every listed size must be an exact entry in availableSizes; a scaled pixmap would not be
        // enough.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const QSize wanted(size, size);
            QVERIFY2(still.availableSizes().contains(wanted), qPrintable(QString::number(size)));
            QVERIFY2(busy.availableSizes().contains(wanted), qPrintable(QString::number(size)));
            // Comparing rendered images per size shows that the two frames really differ in each
            // size.
            QVERIFY(still.pixmap(wanted).toImage() != busy.pixmap(wanted).toImage());
        }
    }

    // Animate refuses to start while the tray has no icon list; two frames, even null icons, let
    // Animate(500) start, and StopAnimation ends it.
    void animationNeedsFramesAndStops() {
        CSystemTray tray([](int) {}, "VELT-CDU", QIcon());
        QVERIFY(!tray.Animate(500));
        QVERIFY(!tray.IsAnimating());
        tray.SetIconList({QIcon(), QIcon()});
        QVERIFY(tray.Animate(500));
        QVERIFY(tray.IsAnimating());
        tray.StopAnimation();
        QVERIFY(!tray.IsAnimating());
    }
};

VELT_QTEST_MAIN(SystemTrayTest)
#include "system_tray_test.moc"
