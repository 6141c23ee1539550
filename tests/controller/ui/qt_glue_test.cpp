// The window thread's Qt dispatcher and the Qt message boxes, driven from a
// second thread while the window thread sits in a modal loop.
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

#include "platform/message_box.h"
#include "platform/owned_thread.h"
#include "test_support/qt_test_main.h"
#include "ui/qt_dispatcher.h"
#include "ui/qt_message_box_provider.h"

using velt::platform::MessageBoxButtons;
using velt::platform::MessageBoxIcon;
using velt::platform::OwnedThread;
using velt::ui::QtDispatcher;
using velt::ui::QtMessageBoxProvider;

Q_DECLARE_METATYPE(MessageBoxButtons)

class QtGlueTest : public QObject {
    Q_OBJECT

private slots:
    // A sender on another thread waits while a modal dialog runs; its work
    // runs on the window thread inside the dialog's loop.
    void sentWorkRunsInsideAModalDialog() {
        QtDispatcher dispatcher;
        QVERIFY(dispatcher.IsBound());
        QDialog dialog;
        std::atomic<bool> ran_on_window_thread{false};
        std::atomic<bool> sent{false};
        std::intptr_t result = 0;
        OwnedThread sender;
        QTimer::singleShot(0, [&] {
            sender.Start([&](velt::platform::Event&) {
                sent = dispatcher.Send(
                    [&]() -> std::optional<std::intptr_t> {
                        ran_on_window_thread = dispatcher.IsOnDispatcherThread();
                        dialog.done(3);
                        return 42;
                    },
                    &result);
            });
        });
        QCOMPARE(dialog.exec(), 3);
        sender.Join();
        QVERIFY(sent.load());
        QVERIFY(ran_on_window_thread.load());
        QCOMPARE(result, std::intptr_t{42});
    }

    // Quit from another thread ends Run() with its code even while a modal
    // loop is nested inside it, and later work is refused.
    void quitFromAnotherThreadEndsNestedLoops() {
        QtDispatcher dispatcher;
        OwnedThread quitter;
        bool dialog_returned = false;
        dispatcher.Post([&] {
            QDialog dialog;
            QTimer::singleShot(
                0, [&] { quitter.Start([&](velt::platform::Event&) { dispatcher.Quit(7); }); });
            dialog.exec();
            dialog_returned = true;
        });
        QCOMPARE(dispatcher.Run(), 7);
        quitter.Join();
        QVERIFY(dialog_returned);
        QVERIFY(!dispatcher.Post([] {}));
        QVERIFY(!dispatcher.Send([]() -> std::optional<std::intptr_t> { return 1; }));
    }

    // Work posted before Run() and a burst of posts from another thread all
    // run, in order.
    void postedWorkRunsInOrder() {
        QtDispatcher dispatcher;
        std::vector<int> order;
        dispatcher.Post([&] { order.push_back(0); });
        OwnedThread poster;
        poster.Start([&](velt::platform::Event&) {
            for (int i = 1; i <= 100; ++i) dispatcher.Post([&order, i] { order.push_back(i); });
            dispatcher.Post([&] { dispatcher.Quit(0); });
        });
        QCOMPARE(dispatcher.Run(), 0);
        poster.Join();
        QCOMPARE(order.size(), std::size_t{101});
        for (std::size_t i = 0; i < order.size(); ++i) QCOMPARE(order[i], static_cast<int>(i));
    }

    void messageBoxFromAnotherThread_data() {
        QTest::addColumn<MessageBoxButtons>("buttons");
        QTest::addColumn<int>("default_button");
        QTest::addColumn<int>("key");
        // The button that Enter presses, as Qt names it.
        QTest::addColumn<int>("expected_default");
        QTest::addColumn<int>("expected_answer");
        using namespace velt::platform;
        QTest::newRow("OK, Escape")
            << MessageBoxButtons::kOk << 0 << int(Qt::Key_Escape) << int(QMessageBox::Ok) << kIdOk;
        QTest::newRow("Yes/No, second default, Enter")
            << MessageBoxButtons::kYesNo << 1 << int(Qt::Key_Return) << int(QMessageBox::No)
            << kIdNo;
        QTest::newRow("Yes/No, Enter") << MessageBoxButtons::kYesNo << 0 << int(Qt::Key_Return)
                                       << int(QMessageBox::Yes) << kIdYes;
        QTest::newRow("Yes/No/Cancel, Escape")
            << MessageBoxButtons::kYesNoCancel << 0 << int(Qt::Key_Escape) << int(QMessageBox::Yes)
            << kIdCancel;
        QTest::newRow("Retry/Cancel, Escape")
            << MessageBoxButtons::kRetryCancel << 0 << int(Qt::Key_Escape)
            << int(QMessageBox::Retry) << kIdCancel;
        QTest::newRow("Abort/Retry/Ignore, third default, Enter")
            << MessageBoxButtons::kAbortRetryIgnore << 2 << int(Qt::Key_Return)
            << int(QMessageBox::Ignore) << kIdIgnore;
        QTest::newRow("default out of range counts as the first")
            << MessageBoxButtons::kOkCancel << 5 << int(Qt::Key_Return) << int(QMessageBox::Ok)
            << kIdOk;
    }

    // A box asked for on a worker thread shows on the window thread with
    // the caption, text, icon, buttons and default asked for, and the
    // worker gets the button the user chose.
    void messageBoxFromAnotherThread() {
        QFETCH(MessageBoxButtons, buttons);
        QFETCH(int, default_button);
        QFETCH(int, key);
        QFETCH(int, expected_default);
        QFETCH(int, expected_answer);

        QtDispatcher dispatcher;
        QtMessageBoxProvider provider(dispatcher);
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int button_count = 0;
        bool default_matches = false;
        bool shown_on_window_thread = false;
        provider.SetShownHook([&, expected_default](QMessageBox& box) {
            title = box.windowTitle();
            text = box.text();
            icon = box.icon();
            button_count = static_cast<int>(box.buttons().size());
            shown_on_window_thread = dispatcher.IsOnDispatcherThread();
            QAbstractButton* wanted =
                box.button(static_cast<QMessageBox::StandardButton>(expected_default));
            default_matches = wanted != nullptr && box.defaultButton() == wanted;
            QTimer::singleShot(0, &box,
                               [&box, key] { QTest::keyClick(&box, static_cast<Qt::Key>(key)); });
        });
        velt::platform::MessageBoxProvider* before =
            velt::platform::SetMessageBoxProvider(&provider);
        std::atomic<int> answer{0};
        OwnedThread asker;
        asker.Start([&](velt::platform::Event&) {
            answer =
                velt::platform::ShowMessageBox("Line one\nLine two", "VELT-CDU",
                                               MessageBoxIcon::kWarning, buttons, default_button);
            dispatcher.Quit(0);
        });
        QCOMPARE(dispatcher.Run(), 0);
        asker.Join();
        velt::platform::SetMessageBoxProvider(before);

        QVERIFY(shown_on_window_thread);
        QCOMPARE(title, QString("VELT-CDU"));
        QCOMPARE(text, QString("Line one\nLine two"));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(button_count, static_cast<int>(velt::platform::MessageBoxAnswers(buttons).size()));
        QCOMPARE(answer.load(), expected_answer);
        QVERIFY(default_matches);
    }

    // With the window thread gone nobody can answer: the default comes back
    // at once instead of a sender that waits for ever.
    void messageBoxAfterTheLoopEndedAnswersTheDefault() {
        QtDispatcher dispatcher;
        QtMessageBoxProvider provider(dispatcher);
        bool shown = false;
        provider.SetShownHook([&](QMessageBox&) { shown = true; });
        dispatcher.Quit(0);
        velt::platform::MessageBoxRequest request{"text", "caption", MessageBoxIcon::kQuestion,
                                                  MessageBoxButtons::kYesNo, 1};
        QCOMPARE(provider.Show(request), velt::platform::kIdNo);
        QVERIFY(!shown);
    }

    // Once the program ends nobody is asked: the default comes back unseen.
    void messageBoxWhileEndingAnswersTheDefault() {
        QtDispatcher dispatcher;
        QtMessageBoxProvider provider(dispatcher);
        bool shown = false;
        provider.SetShownHook([&](QMessageBox&) { shown = true; });
        provider.AnswerDefaults();
        velt::platform::MessageBoxRequest request{"text", "caption", MessageBoxIcon::kWarning,
                                                  MessageBoxButtons::kRetryCancel, 1};
        QCOMPARE(provider.Show(request), velt::platform::kIdCancel);
        QVERIFY(!shown);
    }
};

VELT_QTEST_MAIN(QtGlueTest)
#include "qt_glue_test.moc"
