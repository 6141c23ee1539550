/*
 * Shows the platform's message-box requests as QMessageBox dialogs on the window thread. Show
 * hands ShowHere to the dispatcher with Send and blocks until it returns an answer. It falls back
 * to the request's default answer when AnswerDefaults was called or the send fails. ShowHere maps
 * the request's icon and answer ids to Qt's, sets the default and escape buttons, runs the box
 * modally and maps the clicked Qt button back to a platform answer id. Beep rings Qt's bell at
 * once on the window thread and posts it there from any other thread.
 */
#include "qt_message_box_provider.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <utility>
#include <vector>

namespace velt::ui {
namespace {

using velt::platform::MessageBoxButtons;
using velt::platform::MessageBoxIcon;

QMessageBox::Icon QtIcon(MessageBoxIcon icon) {
    switch (icon) {
        case MessageBoxIcon::kNone:
            return QMessageBox::NoIcon;
        case MessageBoxIcon::kInformation:
            return QMessageBox::Information;
        case MessageBoxIcon::kWarning:
            return QMessageBox::Warning;
        case MessageBoxIcon::kError:
            return QMessageBox::Critical;
        case MessageBoxIcon::kQuestion:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Any id other than the seven known answers yields NoButton.
QMessageBox::StandardButton QtButton(std::int32_t answer) {
    switch (answer) {
        case velt::platform::kIdOk:
            return QMessageBox::Ok;
        case velt::platform::kIdCancel:
            return QMessageBox::Cancel;
        case velt::platform::kIdAbort:
            return QMessageBox::Abort;
        case velt::platform::kIdRetry:
            return QMessageBox::Retry;
        case velt::platform::kIdIgnore:
            return QMessageBox::Ignore;
        case velt::platform::kIdYes:
            return QMessageBox::Yes;
        case velt::platform::kIdNo:
            return QMessageBox::No;
        default:
            return QMessageBox::NoButton;
    }
}

// The box's escape answer: Cancel where there is one, OK for a lone OK,
// else none (a Yes/No question must be answered, as the system's own is).
std::int32_t EscapeAnswer(MessageBoxButtons buttons) {
    switch (buttons) {
        case MessageBoxButtons::kOk:
            return velt::platform::kIdOk;
        case MessageBoxButtons::kOkCancel:
        case MessageBoxButtons::kYesNoCancel:
        case MessageBoxButtons::kRetryCancel:
            return velt::platform::kIdCancel;
        case MessageBoxButtons::kYesNo:
        case MessageBoxButtons::kAbortRetryIgnore:
            return 0;
    }
    return 0;
}

}  // namespace

QtMessageBoxProvider::QtMessageBoxProvider(velt::platform::Dispatcher& window_thread)
    : window_thread_(window_thread) {}

std::int32_t QtMessageBoxProvider::Show(const velt::platform::MessageBoxRequest& request) {
    // Checked before any dispatch, so once AnswerDefaults has run no box reaches the window
    // thread; the flag is atomic because askers may call from any thread.
    if (answer_defaults_) return velt::platform::DefaultMessageBoxAnswer(request);
    std::intptr_t answer = 0;
    // Capturing request by reference holds because Send waits for the lambda to finish; a false
    // result, meaning it was not run, is answered like AnswerDefaults.
    const bool shown = window_thread_.Send(
        [this, &request]() -> std::optional<std::intptr_t> { return ShowHere(request); }, &answer);
    if (!shown) return velt::platform::DefaultMessageBoxAnswer(request);
    return static_cast<std::int32_t>(answer);
}

void QtMessageBoxProvider::Beep(velt::platform::MessageBoxIcon) {
    // On the window thread itself the bell rings at once instead of waiting in the dispatcher's
    // queue.
    if (window_thread_.IsOnDispatcherThread()) {
        QApplication::beep();
        return;
    }
    window_thread_.Post([] { QApplication::beep(); });
}

std::int32_t QtMessageBoxProvider::ShowHere(const velt::platform::MessageBoxRequest& request) {
    QMessageBox box(QtIcon(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::NoButton, parent_);
    // The same list drives both the adding of buttons and the mapping back of the clicked one, so
    // the two loops always agree.
    const std::vector<std::int32_t> answers = velt::platform::MessageBoxAnswers(request.buttons);
    for (const std::int32_t answer : answers) box.addButton(QtButton(answer));
    box.setDefaultButton(QtButton(velt::platform::DefaultMessageBoxAnswer(request)));
    const std::int32_t escape = EscapeAnswer(request.buttons);
    // An escape of 0 sets no escape button, so Yes/No and Abort/Retry/Ignore boxes cannot be
    // dismissed with the Escape key.
    if (escape != 0) box.setEscapeButton(QtButton(escape));
    // Runs before exec, while the box is built but not yet shown.
    if (shown_hook_) shown_hook_(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    for (const std::int32_t answer : answers) {
        // For a kRetryCancel box, a click on Qt's Retry button matches
        // box.button(QMessageBox::Retry) and returns kIdRetry.
        if (clicked != nullptr && clicked == box.button(QtButton(answer))) return answer;
    }
    // Closed without a button (the window closed under it): its escape
    // answer where it has one, else the default.
    return escape != 0 ? escape : velt::platform::DefaultMessageBoxAnswer(request);
}

}  // namespace velt::ui
