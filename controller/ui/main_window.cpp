/*
 * Builds the controller's main window: a read-only field with the module's name, Hide and Shutdown
 * buttons, and a hidden note, laid out in dialog units of the window's font. The buttons, Enter,
 * Escape and the close box never act themselves. Each one hands a command number to the owner's
 * handler.
 */
#include "main_window.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app_icons.h"
#include "cdupanel/dialog_units.h"

namespace velt::ui {

MainWindow::MainWindow(CommandHandler on_command)
    : on_command_(std::move(on_command)),
      field_(new QLineEdit(QStringLiteral("Not configured"), this)),
      hide_button_(new QPushButton(QStringLiteral("&Hide"), this)),
      shutdown_button_(new QPushButton(QStringLiteral("&Shutdown"), this)),
      note_(new QLabel(this)) {
    setWindowTitle(QStringLiteral("VELT-Pultrix"));
    setWindowIcon(ProgramIcon());
    field_->setReadOnly(true);
    field_->setObjectName(QStringLiteral("module_name"));
    auto* label = new QLabel(QStringLiteral("Configuration:"), this);
    label->setBuddy(field_);
    note_->setWordWrap(true);
    // The note stays hidden until ShowNote is given non-empty text.
    note_->hide();

    // Margins, spacing and sizes are in dialog units, so they scale with the font.
    const cdupanel::DialogUnits units(font());
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(units.X(7), units.Y(7), units.X(7), units.Y(7));
    grid->setHorizontalSpacing(units.X(4));
    grid->setVerticalSpacing(units.Y(4));
    grid->addWidget(label, 0, 0);
    grid->addWidget(field_, 0, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(hide_button_);
    buttons->addWidget(shutdown_button_);
    grid->addLayout(buttons, 1, 0, 1, 2);
    grid->addWidget(note_, 2, 0, 1, 2);
    for (QPushButton* button : {hide_button_, shutdown_button_}) {
        button->setMinimumSize(units.Size(50, 14));
    }
    // The starting size is 197 by 46 dialog units; ShowNote may make the window taller.
    resize(units.Size(197, 46));

    connect(hide_button_, &QPushButton::clicked, this, [this] { on_command_(kCommandHide); });
    connect(shutdown_button_, &QPushButton::clicked, this,
            [this] { on_command_(kCommandShutdown); });
}

void MainWindow::SetModuleNameText(const QString& text) {
    field_->setText(text);
}

void MainWindow::ShowNote(const QString& text) {
    note_->setText(text);
    // Empty text hides the note again.
    note_->setVisible(!text.isEmpty());
    // As wide as before; as high as the wrapped note needs.
    const int height = layout()->totalHeightForWidth(width());
    // The window never shrinks here. Height is the larger of what the layout needs at the current
    // width and the present height.
    resize(width(), std::max(height, this->height()));
}

void MainWindow::accept() {
    on_command_(kCommandOk);
}

// Escape reaches this through QDialog::keyPressEvent.
void MainWindow::reject() {
    on_command_(kCommandHide);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Enter is command 1 unless a button has the focus (then it is that
    // button's click, which the dialog does itself).
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier &&
        qobject_cast<QPushButton*>(focusWidget()) == nullptr) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the close keeps the window alive; the owner chooses to hide or minimise it.
    event->ignore();
    on_command_(kCommandHide);
}

}  // namespace velt::ui
