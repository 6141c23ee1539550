/*
 * Runs the tray icon through Qt's QSystemTrayIcon. It builds a fresh popup menu on each
 * right-click from a fixed item table and sends chosen items and double-clicks to the owner's
 * handler as command numbers. A timer cycles a list of icon frames. Qt's activation signal and the
 * system-style notification entry point both go through OnActivated, where the menu lock is
 * checked. When the desktop has no tray, no icon object exists and shown_ stays false, so every
 * icon update is skipped.
 */
#include "system_tray.h"

#include <QCursor>
#include <QMenu>

#include "main_window.h"

namespace velt::ui {
namespace {

constexpr int kTooltipBytes = 64;

struct MenuItem {
    int command;
    const char* text;
};
// A null text marks a separator; its command 0 is never sent.
constexpr MenuItem kItems[] = {{kCommandConfigure, "&Configure..."},
                               {kCommandAbout, "&About..."},
                               {0, nullptr},
                               {kCommandExit, "E&xit"}};

}  // namespace

// Adds each character's UTF-8 length and stops before the first one that would pass 64 bytes: 63
// ASCII letters followed by "é" (2 bytes) keeps only the 63 letters.
QString CutTooltip(const QString& text) {
    QString cut;
    int bytes = 0;
    for (const QChar& character : text) {
        const int size = static_cast<int>(QString(character).toUtf8().size());
        if (bytes + size > kTooltipBytes) break;
        bytes += size;
        cut += character;
    }
    return cut;
}

CSystemTray::CSystemTray(CommandHandler target, const QString& tooltip, const QIcon& icon)
    : target_(std::move(target)), tooltip_(CutTooltip(tooltip)) {
    // Connected before the tray check, so the frame counter advances even when no icon exists.
    connect(&timer_, &QTimer::timeout, this, [this] { Step(); });
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(tooltip_);
    connect(icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { OnActivated(reason); });
    icon_->show();
    // Follows whether the icon really became visible, not merely that it was created.
    shown_ = icon_->isVisible();
}

CSystemTray::~CSystemTray() {
    timer_.stop();
    open_menu_.reset();
    if (icon_) icon_->hide();
}

bool CSystemTray::Animate(int step_ms) {
    timer_.stop();
    if (frames_.isEmpty()) return false;
    // Saved for StopAnimation. Step increments before showing, so with three frames the steps show
    // frames 1, 2, 0, 1 and so on.
    if (icon_) icon_before_animation_ = icon_->icon();
    frame_ = 0;
    timer_.start(step_ms);
    return true;
}

void CSystemTray::StopAnimation() {
    timer_.stop();
    // With no saved icon, the last frame shown stays in place.
    if (shown_ && !icon_before_animation_.isNull()) icon_->setIcon(icon_before_animation_);
}

void CSystemTray::Step() {
    if (frames_.isEmpty()) return;
    frame_ = (frame_ + 1) % static_cast<int>(frames_.size());
    if (shown_) icon_->setIcon(frames_[frame_]);
}

void CSystemTray::SetTooltipText(const QString& text) {
    tooltip_ = CutTooltip(text);
    if (shown_) icon_->setToolTip(tooltip_);
}

QString CSystemTray::TooltipText() const {
    return tooltip_;
}

std::unique_ptr<QMenu> CSystemTray::BuildMenu() {
    auto menu = std::make_unique<QMenu>(QStringLiteral("VELT-CDU"));
    for (const MenuItem& item : kItems) {
        if (item.text == nullptr) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromLatin1(item.text));
        action->setData(item.command);
        // A default_command_ of 0 matches no item, which leaves the menu without a default action.
        if (item.command == default_command_) menu->setDefaultAction(action);
        const int command = item.command;
        // The connection uses this as its context, so it ends when the tray object is destroyed.
        connect(action, &QAction::triggered, this, [this, command] { target_(command); });
    }
    return menu;
}

bool CSystemTray::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    if (menu_locked_) return false;
    switch (reason) {
        case QSystemTrayIcon::Context:
            // Assigning deletes the previous menu; keeping the new one here keeps the popup alive
            // after this returns, since popup() does not block.
            open_menu_ = BuildMenu();
            open_menu_->popup(QCursor::pos());
            return true;
        case QSystemTrayIcon::DoubleClick:
            if (default_command_ != 0) target_(default_command_);
            return true;
        default:
            return true;
    }
}

int CSystemTray::OnTrayNotification(std::uintptr_t icon_id, std::intptr_t mouse_message) {
    if (icon_id != kTrayIconId || menu_locked_) return 0;
    // Only right-button release and left double-click act; other mouse messages on this icon still
    // return 1.
    if (mouse_message == kMouseRightButtonUp) OnActivated(QSystemTrayIcon::Context);
    if (mouse_message == kMouseLeftDoubleClick) OnActivated(QSystemTrayIcon::DoubleClick);
    return 1;
}

}  // namespace velt::ui
