// The configuration dialog, offscreen, driven through clicks and keys: the
// module list, assignments and the in-place list, Save and Cancel, bad
// input, and on velt-vboard boards the switch display and Identify.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "combo_sub.h"
#include "common/log_writer.h"
#include "config_dlg.h"
#include "config_dlg_runner.h"
#include "core/main_dialog.h"
#include "core/main_window_view.h"
#include "dialog_on_boards.h"
#include "platform/message_box.h"
#include "platform/profile_file.h"
#include "test_support/qt_test_main.h"
#include "test_support/temp_dir.h"
#include "ui/qt_dispatcher.h"

namespace fs = std::filesystem;
using velt::platform::ReadProfileString;
using velt::platform::ScriptedMessageBoxProvider;

namespace {

// Board serials as the dialog shows them in the first column of its board list; Boards starts one
// board of each kind under these serials.
constexpr const char* k3302 = "0000082E";
constexpr const char* k331A = "00001234";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The ofstream is a temporary, so it is flushed and closed at the end of the statement, before any
// later line reads the file back.
void WriteAll(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The machine-wide list of module folders, one a line.
void ListFolders(const std::vector<std::string>& folders) {
    // Folders are written in the order given, duplicates included, so a test can list one folder
    // twice; the header line starts with '#'.
    std::string text = "# module folders\n";
    for (const auto& folder : folders) {
        text += folder + "\n";
    }
    // The file goes into the folder named by this environment variable, which must be set for the
    // test run.
    WriteAll(fs::path(std::getenv("VELT_CDU_SYSCONFDIR")) / "extra-modules", text);
}

// A module folder holding copies of the listed test modules and files that
// are no libraries.
struct ModuleFolder {
    // Copies each named module from the folder of built test modules, then adds Broken.so, named
    // like a library but holding text, and readme.txt, which has another extension.
    explicit ModuleFolder(const std::vector<std::string>& modules) {
        for (const auto& name : modules) {
            fs::copy_file(fs::path(VELT_LISTED_MODULE_DIR) / name, dir.path() / name);
        }
        WriteAll(dir.path() / "Broken.so", "not a library\n");
        WriteAll(dir.path() / "readme.txt", "not a module either\n");
    }
    std::string Path(const std::string& file) const { return (dir.path() / file).string(); }
    std::string Folder() const { return dir.path().string(); }
    // Although declared after the constructor, this member is built before the constructor body
    // runs, so dir.path() is ready for the copies.
    velt::test::TempDir dir{"velt-modules"};
};

// The dialog's log, switched on into a file of its own.
struct TestLog {
    // Logging goes to a file of its own; Text rereads the whole file on each call, so it sees
    // everything written up to that point.
    TestLog() {
        log.SetLogPath((dir.path() / "dialog.log").string());
        log.SetLogEnabled(1);
    }
    std::string Text() { return ReadAll(dir.path() / "dialog.log"); }
    velt::test::TempDir dir{"velt-log"};
    // Declared after dir, so the folder exists before SetLogPath points into it.
    LogWriter log;
};

// Finds a child widget by object name; a missing one stops the whole run through qFatal, so
// callers use the pointer without checking it.
template <typename Widget>
Widget* Child(QWidget& parent, const char* name) {
    auto* child = parent.findChild<Widget*>(name);
    if (child == nullptr) {
        qFatal("no child %s", name);
    }
    return child;
}

// Reads one column's text from every row and expects each cell to hold an item.
QStringList Column(QTableWidget* table, int column) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        texts << table->item(row, column)->text();
    }
    return texts;
}

// The usage number is kept under Qt::UserRole on each row's first-column item; the tests expect -1
// for a row that reads "Not Assigned".
QList<int> Usages(QTableWidget* table) {
    QList<int> usages;
    for (int row = 0; row < table->rowCount(); ++row) {
        usages << table->item(row, 0)->data(Qt::UserRole).toInt();
    }
    return usages;
}

// Clicks the centre of the cell in viewport coordinates, so the table's own click handling runs,
// as it would for a user.
void ClickCell(QTableWidget* table, int row, int column) {
    const QRect cell = table->visualRect(table->model()->index(row, column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
}

// Found by object name; null while no in-place list exists, which is how the tests tell whether
// one is showing or has gone.
CComboSub* InPlaceList(QWidget& dialog) {
    return dialog.findChild<CComboSub*>("inPlaceList");
}

// Creates the screenshot folder first; a failed save fails the current test through QVERIFY2,
// which returns from this helper only.
void SaveScreenshot(QWidget& widget, const char* name) {
    QDir().mkpath(VELT_SCREENSHOT_DIR);
    const QString path = QString(VELT_SCREENSHOT_DIR) + "/" + name;
    QVERIFY2(widget.grab().save(path), qPrintable(path));
}

// The front end's view as the desktop program runs it, minus the windows.
class RunnerView : public CMainWindowView {
public:
    void SetModuleNameText(const std::string&) override {}
    // The zero-delay timer fires only once the runner's loop is handling events, so on_open runs
    // while the dialog is open, and Run's result is passed back unchanged.
    bool RunConfigurationDialog(CVELTCDUDlg& dialog) override {
        if (on_open) {
            QTimer::singleShot(0, [this] { on_open(); });
        }
        return runner.Run(dialog, nullptr);
    }
    void CancelConfigurationDialog() override { runner.Cancel(); }

    ConfigDlgRunner runner;
    std::function<void()> on_open;  // runs inside the dialog's loop
};

}  // namespace

// Every slot starts with no settings file, a fresh scripted message box provider that records
// boxes instead of showing them, and a fresh log file; cleanup removes the provider and the log.
class ConfigDlgTest : public QObject {
    Q_OBJECT

private:
    velt::test::TempDir settings_dir_{"velt-settings"};
    // The identify test points settings_ at the main dialog's settings file; QtTest runs every
    // slot on this one object, so that change carries over to any slot run after it.
    std::string settings_ = (settings_dir_.path() / "VELT-CDU.INI").string();
    ScriptedMessageBoxProvider* boxes_ = nullptr;
    TestLog* log_ = nullptr;

    // Returns null when OnInitDialog fails, as it does when no module can be listed; otherwise it
    // shows the dialog and waits for it to become active, because key clicks go to the focused
    // widget, and only warns when it does not.
    std::unique_ptr<CConfigDlg> OpenDialog(const std::vector<std::string>& boards) {
        ConfigDlgContext context;
        context.board_keys = boards;
        context.settings_path = settings_;
        context.log = &log_->log;
        auto dialog = std::make_unique<CConfigDlg>(std::move(context));
        if (!dialog->OnInitDialog()) {
            return nullptr;
        }
        dialog->show();
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog.get())) {
            qWarning("the dialog did not become the active window");
        }
        return dialog;
    }

    void Set(const char* section, const char* key, const std::string& value) {
        QVERIFY(velt::platform::WriteProfileString(settings_, section, key, value));
    }
    // The "<missing>" default lets a test tell an absent key from a key written with an empty
    // value, as the empty delay case needs.
    std::string Get(const char* section, const char* key) {
        return ReadProfileString(settings_, section, key, "<missing>");
    }

private slots:
    void init() {
        fs::remove(settings_);
        boxes_ = new ScriptedMessageBoxProvider;
        velt::platform::SetMessageBoxProvider(boxes_);
        log_ = new TestLog;
    }
    void cleanup() {
        // The provider is unset before it is deleted, so nothing is left pointing at freed memory.
        velt::platform::SetMessageBoxProvider(nullptr);
        delete boxes_;
        delete log_;
    }

    // Folders in list order, then "."; a folder listed twice (or spelled
    // with a trailing slash) lists its modules once; files that are no
    // libraries and a module of another kind are left out, the former logged.
    void moduleListFromEveryFolderOnce() {
        ModuleFolder first({"BetaModule.so", "KeyboardModule.so"});
        ModuleFolder second({"AlphaModule.so"});
        // Lists first, second, first again with a trailing slash, then second again: each folder
        // must be scanned for its modules once.
        ListFolders({first.Folder(), second.Folder(), first.Folder() + "/", second.Folder()});
        auto dialog = OpenDialog({k3302});
        QVERIFY(dialog);
        auto* modules = Child<QComboBox>(*dialog, "modules");
        QStringList names;
        for (int i = 0; i < modules->count(); ++i) {
            names << modules->itemText(i);
        }
        // Beta comes before Alpha because folders are taken in list order; KeyboardModule is of
        // another kind and is left out.
        QCOMPARE(names, QStringList({"Beta Module", "Alpha Module"}));
        QCOMPARE(modules->currentIndex(), -1);  // nothing configured: nothing selected
        const std::string log = log_->Text();
        QVERIFY(log.find("Processing folder " + first.Folder() + "/") != std::string::npos);
        QVERIFY(log.find("Checking module " + first.Path("Broken.so")) != std::string::npos);
        QVERIFY(log.find("Unable to open file.  Error: 00000002") != std::string::npos);
        QVERIFY(log.find("Adding our folder") != std::string::npos);
        // readme.txt is not even checked, so it never appears in the log.
        QVERIFY(log.find("readme.txt") == std::string::npos);
    }

    // The configured module's usages show; choosing another module resets
    // every row, and choosing the first again does not bring them back.
    // Repeated usage names give the highest number.
    void anotherModuleResetsAssignments() {
        ModuleFolder folder({"AlphaModule.so", "BetaModule.so"});
        ListFolders({folder.Folder()});
        Set("Configuration", "Module", folder.Path("AlphaModule.so"));
        Set("Assignments", k3302, "2");
        Set("Assignments", k331A, "1");
        // The third board has no key in the settings file, so it reads "Not Assigned" with usage
        // -1.
        auto dialog = OpenDialog({k3302, k331A, "0000ABCD"});
        QVERIFY(dialog);
        auto* modules = Child<QComboBox>(*dialog, "modules");
        auto* boards = Child<QTableWidget>(*dialog, "boards");
        auto* configure = Child<QPushButton>(*dialog, "configure");
        QCOMPARE(modules->currentText(), QString("Alpha Module"));
        QCOMPARE(Column(boards, 0), QStringList({k3302, k331A, "0000ABCD"}));
        // Usage 2 shows as "First Officer" and 1 as "Captain" under the configured module.
        QCOMPARE(Column(boards, 2), QStringList({"First Officer", "Captain", "Not Assigned"}));
        QCOMPARE(Usages(boards), QList<int>({2, 1, -1}));
        QVERIFY(!configure->isEnabled());  // only a selection change enables it

        modules->setFocus();
        // Down moves from Alpha to Beta, and changing the module clears every row.
        QTest::keyClick(modules, Qt::Key_Down);
        QCOMPARE(modules->currentText(), QString("Beta Module"));
        QCOMPARE(Column(boards, 2), QStringList({"Not Assigned", "Not Assigned", "Not Assigned"}));
        QCOMPARE(Usages(boards), QList<int>({-1, -1, -1}));
        QVERIFY(!configure->isEnabled());

        ClickCell(boards, 0, 2);
        CComboSub* list = InPlaceList(*dialog);
        QVERIFY(list != nullptr);
        QCOMPARE(list->count(), 4);  // "Not Assigned", Left, Right, Left
        // From "Not Assigned", Down picks the first "Left"; because usage names repeat, the stored
        // usage is 3, the highest number named "Left".
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(boards->item(0, 2)->text(), QString("Left"));
        QCOMPARE(Usages(boards), QList<int>({3, -1, -1}));

        // The in-place list has closed, so the key goes straight to the module list, which moves
        // back to Alpha.
        QTest::keyClick(modules, Qt::Key_Up);
        QCOMPARE(modules->currentText(), QString("Alpha Module"));
        QVERIFY(configure->isEnabled());
        QCOMPARE(Usages(boards), QList<int>({3, -1, -1}));  // the configured module: kept
        QCOMPARE(boards->item(0, 2)->text(), QString("Left"));
        SaveScreenshot(*dialog, "config-dialog-assignments.png");
    }

    // Each way the in-place list ends, from the row's usage 1 ("Captain").
    // None of them saves or cancels the dialog.
    void inPlaceListEndings() {
        ModuleFolder folder({"AlphaModule.so"});
        ListFolders({folder.Folder()});
        Set("Configuration", "Module", folder.Path("AlphaModule.so"));
        Set("Assignments", k3302, "1");
        // Bytes taken before any case, so each case can show that it wrote nothing.
        const std::string before = ReadAll(settings_);
        struct Case {
            const char* name;
            std::vector<Qt::Key> keys;
            QString text;
            int usage;
        };
        // The list runs "Not Assigned", "Captain", "First Officer": from Captain, Down selects
        // First Officer (usage 2) and Up selects Not Assigned (usage -1); Escape gives the move
        // up, and focus leaving keeps it.
        const Case cases[] = {
            {"Escape after a move", {Qt::Key_Down, Qt::Key_Escape}, "Captain", 1},
            {"Enter after a move", {Qt::Key_Down, Qt::Key_Return}, "First Officer", 2},
            {"Enter on Not Assigned", {Qt::Key_Up, Qt::Key_Enter}, "Not Assigned", -1},
            {"focus taken after a move", {Qt::Key_Down}, "First Officer", 2},
        };
        for (const Case& c : cases) {
            // A fresh dialog for each case; the previous one is destroyed when its unique_ptr goes
            // out of scope at the end of the iteration.
            auto dialog = OpenDialog({k3302});
            QVERIFY(dialog);
            auto* boards = Child<QTableWidget>(*dialog, "boards");
            ClickCell(boards, 0, 1);
            // A click in column 1 must open no list; only the assignment column edits.
            QVERIFY2(InPlaceList(*dialog) == nullptr, "only the Assignment column edits");
            ClickCell(boards, 0, 2);
            // The list deletes itself when it ends, so a QPointer is kept: it turns null, which
            // QTRY_VERIFY2 waits for below.
            QPointer<CComboSub> list = InPlaceList(*dialog);
            QVERIFY2(list != nullptr, c.name);
            QCOMPARE(list->currentText(), QString("Captain"));
            // The list sits over the assignment column: its left edge equals column 2's viewport
            // position.
            QCOMPARE(list->geometry().left(), boards->columnViewportPosition(2));
            for (Qt::Key key : c.keys) {
                QTest::keyClick(list, key);
            }
            // The last case sends Down only, so moving focus to the table is what ends that list.
            if (c.keys.back() == Qt::Key_Down) {
                boards->setFocus();
            }
            QTRY_VERIFY2(list.isNull(), c.name);
            QVERIFY2(boards->item(0, 2)->text() == c.text, c.name);
            QVERIFY2(Usages(boards) == QList<int>({c.usage}), c.name);
            // A result of 0 means the dialog was neither accepted nor rejected.
            QVERIFY2(dialog->isVisible() && dialog->result() == 0, c.name);
            QVERIFY2(ReadAll(settings_) == before, c.name);
        }
    }

    // Save writes the module path, one key per board in list order, Debug
    // and the delay field's text unchanged; an empty delay reads as 0.
    void saveWritesTheSettings() {
        ModuleFolder folder({"AlphaModule.so", "BetaModule.so"});
        ListFolders({folder.Folder()});
        struct Case {
            const char* typed;
            const char* written;
            int read;
        };
        // Typing "4a2" leaves "42" in the field and in the file; an empty field writes an empty
        // value, which reads back as 0 through ReadProfileInt.
        for (const Case& c : {Case{"4a2", "42", 42}, Case{"", "", 0}}) {
            fs::remove(settings_);
            Set("Configuration", "Delay", "9");
            // A pre-set delay shows that the field loads its value, and an unrelated section shows
            // that Save keeps what it does not own.
            Set("Other", "Kept", "yes");
            // The boards are given in the order 331A, 3302, so the written order can be checked
            // against the list order.
            auto dialog = OpenDialog({k331A, k3302});
            QVERIFY(dialog);
            auto* modules = Child<QComboBox>(*dialog, "modules");
            auto* boards = Child<QTableWidget>(*dialog, "boards");
            modules->setFocus();
            QTest::keyClick(modules, Qt::Key_Down);  // nothing selected -> the first
            QCOMPARE(modules->currentText(), QString("Alpha Module"));
            // Row 1 is 3302: Down from "Not Assigned" chooses Captain, stored as 1, while row 0
            // stays unassigned and is written as -1.
            ClickCell(boards, 1, 2);
            QTest::keyClick(InPlaceList(*dialog), Qt::Key_Down);
            QTest::keyClick(InPlaceList(*dialog), Qt::Key_Return);
            QTest::mouseClick(Child<QCheckBox>(*dialog, "debug"), Qt::LeftButton);
            auto* delay = Child<QLineEdit>(*dialog, "delay");
            QCOMPARE(delay->text(), QString("9"));
            // The loaded "9" is cleared first, so only the typed text remains.
            delay->clear();
            QTest::keyClicks(delay, c.typed);
            QTest::mouseClick(Child<QPushButton>(*dialog, "save"), Qt::LeftButton);
            QCOMPARE(dialog->result(), int(QDialog::Accepted));
            QCOMPARE(Get("Configuration", "Module"), folder.Path("AlphaModule.so"));
            QCOMPARE(Get("Assignments", k331A), std::string("-1"));
            QCOMPARE(Get("Assignments", k3302), std::string("1"));
            QCOMPARE(Get("Configuration", "Debug"), std::string("1"));
            QCOMPARE(Get("Configuration", "Delay"), std::string(c.written));
            QCOMPARE(velt::platform::ReadProfileInt(settings_, "Configuration", "Delay", 0),
                     c.read);
            QCOMPARE(Get("Other", "Kept"), std::string("yes"));
            const std::string text = ReadAll(settings_);
            QVERIFY(text.find("Module=") != std::string::npos);
            // The key for 331A comes before the key for 3302 in the file, matching the order in
            // which the boards were given.
            QVERIFY(text.find(std::string(k331A) + "=-1") < text.find(std::string(k3302) + "=1"));
        }
    }

    // Cancel, the button or Escape, after every kind of change: the file
    // stays byte for byte.
    void cancelWritesNothing() {
        ModuleFolder folder({"AlphaModule.so", "BetaModule.so"});
        ListFolders({folder.Folder()});
        Set("Configuration", "Module", folder.Path("AlphaModule.so"));
        Set("Assignments", k3302, "1");
        const std::string before = ReadAll(settings_);
        for (const bool by_escape : {false, true}) {
            auto dialog = OpenDialog({k3302});
            QVERIFY(dialog);
            auto* modules = Child<QComboBox>(*dialog, "modules");
            modules->setFocus();
            // A module change, a Debug toggle and an extra delay digit: one change of each kind
            // before cancelling.
            QTest::keyClick(modules, Qt::Key_Down);
            QTest::mouseClick(Child<QCheckBox>(*dialog, "debug"), Qt::LeftButton);
            QTest::keyClicks(Child<QLineEdit>(*dialog, "delay"), "5");
            if (by_escape) {
                QTest::keyClick(dialog.get(), Qt::Key_Escape);
            } else {
                QTest::mouseClick(Child<QPushButton>(*dialog, "cancel"), Qt::LeftButton);
            }
            QCOMPARE(dialog->result(), int(QDialog::Rejected));
            QVERIFY(!dialog->isVisible());
            // Neither way of cancelling may touch the file, not even to rewrite it unchanged.
            QCOMPARE(ReadAll(settings_), before);
        }
    }

    // Folders with nothing usable: a file that is no library and a module
    // of another kind (usage 11). The box, and the dialog ends as cancelled.
    void noModuleFound() {
        ModuleFolder folder({"KeyboardModule.so"});
        ListFolders({folder.Folder()});
        // Only KeyboardModule is listed, which is of another kind, plus the two non-library files,
        // so OnInitDialog fails after its error box and OpenDialog returns null.
        QVERIFY(OpenDialog({k3302}) == nullptr);
        const auto records = boxes_->records();
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records[0].text, std::string("Unable to locate any integration modules"));
        QVERIFY(records[0].icon == velt::platform::MessageBoxIcon::kError);
        const std::string log = log_->Text();
        QVERIFY(log.find("Checking module " + folder.Path("KeyboardModule.so")) !=
                std::string::npos);
        QVERIFY(log.find("Unable to open file.  Error: ") != std::string::npos);
    }

    // A settings file that cannot take the save: Save says so, the file
    // keeps every byte, no copy is left behind, and once the file can take
    // it, Save in the same dialog works.
    void unwritableSettingsKeepTheOldFile() {
        ModuleFolder folder({"AlphaModule.so"});
        ListFolders({folder.Folder()});
        // Save would change every key: module, debug, delay, assignments.
        std::string big = "[Configuration]\nModule=/old/place/Gone.so\nDebug=1\nDelay=3\n";
        big += "[Padding]\n";
        // Padding lines are added until the file holds at least 4 194 304 - 40 = 4 194 264 bytes;
        // Save must be refused for this file.
        while (big.size() < 4 * 1024 * 1024 - 40) {
            big += "; ..................................................................\n";
        }
        WriteAll(settings_, big);
        auto dialog = OpenDialog({k3302, k331A});
        QVERIFY(dialog);
        auto* save = Child<QPushButton>(*dialog, "save");
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(boxes_->records().size(), std::size_t(1));
        QVERIFY(boxes_->records()[0].text.rfind(
                    "The configuration cannot be saved to " + settings_ + ": ", 0) == 0);
        QVERIFY(boxes_->records()[0].icon == velt::platform::MessageBoxIcon::kError);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->result(), 0);
        QVERIFY(ReadAll(settings_) == big);
        // Exactly one entry stays in the settings folder: the failed save leaves no temporary copy
        // behind.
        QCOMPARE(
            std::distance(fs::directory_iterator(settings_dir_.path()), fs::directory_iterator()),
            std::ptrdiff_t(1));
        QVERIFY(log_->Text().find("The configuration cannot be saved") != std::string::npos);

        // Once the file is replaced by a small one, the same dialog saves, so the failure left the
        // dialog usable.
        WriteAll(settings_, "[Configuration]\nModule=" + folder.Path("AlphaModule.so") + "\n");
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Accepted));
        QCOMPARE(Get("Assignments", k331A), std::string("-1"));
    }

    // "&Configure" calls the module's ModuleConfiguration with the dialog as
    // parent; a library gone since the list was made gives the error box.
    void configureCallsTheModule() {
        ModuleFolder folder({"AlphaModule.so", "BetaModule.so"});
        ListFolders({folder.Folder()});
        velt::test::TempDir marker_dir("velt-marker");
        const fs::path marker = marker_dir.path() / "configured";
        // The listed test module writes to the file this variable names, and "parent\n" is the
        // text checked as the sign that it got a parent window.
        setenv("VELT_LISTED_MODULE_CONFIGURED", marker.c_str(), 1);
        auto dialog = OpenDialog({k3302});
        QVERIFY(dialog);
        auto* modules = Child<QComboBox>(*dialog, "modules");
        auto* configure = Child<QPushButton>(*dialog, "configure");
        modules->setFocus();
        QTest::keyClick(modules, Qt::Key_Down);
        QVERIFY(configure->isEnabled());
        QTest::mouseClick(configure, Qt::LeftButton);
        QCOMPARE(ReadAll(marker), std::string("parent\n"));
        QVERIFY(boxes_->records().empty());

        // The library goes away after the list was built, so the next Configure cannot open it and
        // must give the error box while the dialog stays open.
        fs::remove(folder.Path("AlphaModule.so"));
        QTest::mouseClick(configure, Qt::LeftButton);
        QCOMPARE(boxes_->records().size(), std::size_t(1));
        QCOMPARE(boxes_->records()[0].text,
                 std::string(
                     "Error opened module to set configuration.\nPlease contact module vendor."));
        QVERIFY(dialog->isVisible());
        // Unset so later slots do not find the marker path.
        unsetenv("VELT_LISTED_MODULE_CONFIGURED");
    }

    // The dialog opened from the load at start-up (no module set yet), when
    // scanning has not started: a key pressed on a panel shows in its row.
    void keyPressShowsTheInput() {
        ModuleFolder folder({"AlphaModule.so"});
        ListFolders({folder.Folder()});
        Boards boards;
        // Starts the board simulator with one board of each kind in a folder of its own.
        QVERIFY(boards.Start());
        RunnerView view;
        velt::ui::QtDispatcher dispatcher;
        auto main = std::make_unique<CVELTCDUDlg>(&view, &dispatcher);
        main->SetupFilePaths();
        bool drove = false;
        // Runs inside the dialog's loop, drives the key presses, then cancels, which is what lets
        // OpenBoards return.
        view.on_open = [&] {
            DriveKeyPresses(view, boards);
            drove = true;
            view.runner.Cancel();
        };
        // With no module set, opening the boards brings up the configuration dialog, which
        // RunnerView runs.
        main->OpenBoards();
        QVERIFY(drove);
        // A QVERIFY that fails inside the hook only returns from the helper, so the failure is
        // picked up here.
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!main->IsModuleLoaded());
    }

    // "&Configure..." with no board open: the box, and no dialog.
    void configureWithoutBoards() {
        velt::test::TempDir empty("velt-no-boards");
        // An empty board folder, so OpenBoards finds no board.
        setenv("VELT_CDU_VBOARD_DIR", empty.path().c_str(), 1);
        RunnerView view;
        bool opened = false;
        view.on_open = [&] {
            opened = true;
            view.runner.Cancel();
        };
        CVELTCDUDlg main(&view, nullptr);
        main.SetupFilePaths();
        main.OpenBoards();
        QCOMPARE(main.BoardCount(), std::size_t(0));
        // OpenBoards may already have recorded boxes, so only the one added by the command is
        // checked.
        const std::size_t boxes_before = boxes_->records().size();
        main.OnConfigureCommand();
        QVERIFY(!opened);
        QCOMPARE(boxes_->records().size(), boxes_before + 1);
        QCOMPARE(boxes_->records().back().text,
                 std::string("No CDU's detect in the system to configure.\n\nPlease connect a CDU "
                             "before attempting to change the configuration."));
        QVERIFY(boxes_->records().back().icon == velt::platform::MessageBoxIcon::kInformation);
    }

    // Identify blinks the selected board's LEDs 1 to 5 and key backlight,
    // then they show what the module had set: LED 2 on, the keys at 40.
    void identifyBlinksAndRestores() {
        ListFolders({VELT_TEST_MODULE_DIR});
        Boards boards;
        QVERIFY(boards.Start());
        RunnerView view;
        velt::ui::QtDispatcher dispatcher;
        auto main = std::make_unique<CVELTCDUDlg>(&view, &dispatcher);
        main->SetupFilePaths();
        const std::string module = std::string(VELT_TEST_MODULE_DIR) + "/RecordingModule.so";
        // settings_ is pointed at the file the main dialog reads, so Set writes where it will be
        // read.
        settings_ = main->Settings().path();
        Set("Configuration", "Module", module);
        Set("Assignments", k3302, "1");
        Set("Assignments", k331A, "2");
        main->OpenBoards();
        QVERIFY(main->IsModuleLoaded());
        // LED 2 is switched on for each board through the module, the state that Identify must
        // restore at its end.
        for (const int32_t id : {0x82E, 0x1234}) {
            QCOMPARE(main->ProcessSetLED(2, 1, id), 0);
        }
        QCOMPARE(main->ProcessSetLED(253, 1, 0x1234), 0);
        // Backlight mode 1 and level 40 on the second board; the final wait expects its keys back
        // at 40.
        QCOMPARE(main->ProcessBacklightMode(0x1234, 1), 0);
        QCOMPARE(main->ProcessBacklightLevel(0x1234, 40), 0);
        bool drove = false;
        view.on_open = [&] {
            DriveIdentify(view, boards);
            drove = true;
            view.runner.Cancel();
        };
        // Opens the dialog through the view; the on_open hook drives Identify and then cancels.
        main->OnConfigureCommand();
        QVERIFY(drove);
        QVERIFY(!QTest::currentTestFailed());
        // The module's own state table was not touched by the blink.
        QCOMPARE(main->ProcessSetLED(2, 1, 0x82E), 1074);
        main->CloseBoards();
    }

private:
    // velt-vboard with a "3302" and a "331A" board in a folder of its own.
    struct Boards {
        // The environment variable is set before the runner starts; WaitForDescriptors then waits
        // for both boards to show up in the folder.
        bool Start() {
            setenv("VELT_CDU_VBOARD_DIR", (dir.path() / "boards").c_str(), 1);
            fs::create_directories(dir.path() / "boards");
            const std::vector<std::string> list = {std::string("3302:") + k3302,
                                                   std::string("331A:") + k331A};
            runner = std::make_unique<velt::test::VboardRunner>(dir.path() / "boards", list);
            return runner->Started() && velt::test::WaitForDescriptors(dir.path() / "boards", 2);
        }
        // An unreadable state gives an empty VboardState, which matches none of the waited-for
        // patterns, so the waits simply keep polling.
        velt::test::VboardState State(const std::string& serial) {
            auto parsed = runner->State(serial);
            return parsed ? *parsed : velt::test::VboardState{};
        }
        velt::test::TempDir dir{"velt-vboards"};
        // Declared after dir, so the runner is destroyed before its folder.
        std::unique_ptr<velt::test::VboardRunner> runner;
    };

    // Processes events for up to 5000 ms until the runner reports an open dialog, since the hook
    // may run before the dialog exists; returns null on timeout.
    static QTableWidget* OpenBoardList(ConfigDlgRunner& runner) {
        if (!QTest::qWaitFor([&] { return runner.Open() != nullptr; }, 5000)) {
            return nullptr;
        }
        return Child<QTableWidget>(*runner.Open(), "boards");
    }

    void DriveKeyPresses(RunnerView& view, Boards& boards) {
        QTableWidget* list = OpenBoardList(view.runner);
        QVERIFY(list != nullptr);
        QCOMPARE(Column(list, 0), QStringList({k3302, k331A}));
        for (int row = 0; row < 2; ++row) {
            const std::string serial = list->item(row, 0)->text().toStdString();
            // Each board is pressed and released on input 5 through the simulator's command
            // channel, which answers "ok"; the second column must follow with "Input 5 down", then
            // "Input 5 up".
            QCOMPARE(boards.runner->Command("press " + serial + " 5"), std::string("ok"));
            QTRY_COMPARE_WITH_TIMEOUT(list->item(row, 1)->text(), QString("Input 5 down"), 5000);
            QCOMPARE(boards.runner->Command("release " + serial + " 5"), std::string("ok"));
            QTRY_COMPARE_WITH_TIMEOUT(list->item(row, 1)->text(), QString("Input 5 up"), 5000);
        }
        SaveScreenshot(*view.runner.Open(), "config-dialog.png");
    }

    // LEDs 1 to 5 as the board shows them: pins 0 to 4 of port 1 low on a
    // "3302", LED matrix LEDs 1, 2, 4, 3, 5 on a "331A".
    static std::set<int> LitLeds(const velt::test::VboardState& state, bool is_331a) {
        std::set<int> lit;
        const std::set<int> matrix = velt::test::LitMatrixLeds(state);
        // Index 0 is unused, so the LED number indexes the table directly; LEDs 3 and 4 map to
        // matrix LEDs 4 and 3.
        const int matrix_led[] = {0, 1, 2, 4, 3, 5};
        for (int led = 1; led <= 5; ++led) {
            const bool on =
                is_331a ? matrix.count(matrix_led[led]) != 0
                        : state.ports.size() > 1 && (state.ports[1] & (1 << (led - 1))) == 0;
            if (on) {
                lit.insert(led);
            }
        }
        return lit;
    }

    void DriveIdentify(RunnerView& view, Boards& boards) {
        QTableWidget* list = OpenBoardList(view.runner);
        QVERIFY(list != nullptr);
        auto* identify = Child<QPushButton>(*view.runner.Open(), "identify");
        QVERIFY(!identify->isEnabled());  // no row selected yet
        for (int row = 0; row < 2; ++row) {
            const std::string serial = list->item(row, 0)->text().toStdString();
            const bool is_331a = serial == k331A;
            const auto key_level = [&](const velt::test::VboardState& state) {
                // With no chip channel the level is -1, which matches none of the waited-for
                // levels.
                return state.chip_channels.empty() ? -1 : state.chip_channels[0];
            };
            const std::set<int> all = {1, 2, 3, 4, 5};
            // Clicking the row selects it, which is what enables Identify.
            ClickCell(list, row, 0);
            QVERIFY(identify->isEnabled());
            QTest::mouseClick(identify, Qt::LeftButton);
            // Identify goes through three phases, each waited for in turn: all five LEDs lit (and
            // the 331A keys at 255), then all dark (keys at 0), then the module's state back, LED
            // 2 only and keys at 40.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const auto state = boards.State(serial);
                             return LitLeds(state, is_331a) == all &&
                                    (!is_331a || key_level(state) == 255);
                         },
                         2000),
                     serial.c_str());
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const auto state = boards.State(serial);
                             return LitLeds(state, is_331a).empty() &&
                                    (!is_331a || key_level(state) == 0);
                         },
                         2000),
                     serial.c_str());
            // The restore wait is allowed 5000 ms rather than 2000, since it comes after the whole
            // blink.
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             const auto state = boards.State(serial);
                             return LitLeds(state, is_331a) == std::set<int>{2} &&
                                    (!is_331a || key_level(state) == 40);
                         },
                         5000),
                     serial.c_str());
        }
    }
};

VELT_QTEST_MAIN(ConfigDlgTest)
#include "config_dlg_test.moc"
