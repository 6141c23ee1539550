#pragma once

// The controller's icon in the system tray: its menu (Configure, About,
// Exit), the default item that a double-click runs, the tooltip, the
// animation of the start-up delay and the menu lock. Menu commands go to the
// owner as command numbers; the owner runs them later (a command may end
// the program and take the tray and its menu with it).

#include <QIcon>
#include <QList>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

class QMenu;

namespace velt::ui {

class CSystemTray final : public QObject {
public:
    using CommandHandler = std::function<void(int command)>;

    // Adds the icon at once when the desktop has a tray (see IsShown).
    CSystemTray(CommandHandler target, const QString& tooltip, const QIcon& icon);
    ~CSystemTray() override;

    bool IsShown() const { return shown_; }
    void SetMenuDefaultItem(int command) { default_command_ = command; }
    int MenuDefaultItem() const { return default_command_; }
    void SetIconList(QList<QIcon> frames) { frames_ = std::move(frames); }
    // Shows the frames in turn, one per step; false without frames.
    bool Animate(int step_ms);
    // Puts back the icon shown before the animation started.
    void StopAnimation();
    bool IsAnimating() const { return timer_.isActive(); }
    void SetTooltipText(const QString& text);
    QString TooltipText() const;
    void SetMenuLock(bool locked) { menu_locked_ = locked; }
    bool MenuLocked() const { return menu_locked_; }

    // A click on the icon, as the tray reports it. False when the menu lock
    // made it ignore the click.
    bool OnActivated(QSystemTrayIcon::ActivationReason reason);
    // The notification in the system's own terms, as the message "VELT-CDU -
    // Controller Tray Menu" carries it: the icon id and the mouse message.
    // 0 for another icon's or while locked, else 1.
    int OnTrayNotification(std::uintptr_t icon_id, std::intptr_t mouse_message);

    // The menu as it pops up; a fresh one for each right-click.
    std::unique_ptr<QMenu> BuildMenu();
    // The icon object itself (null when there is no tray).
    QSystemTrayIcon* tray_icon() const { return icon_.get(); }
    QMenu* open_menu() const { return open_menu_.get(); }

private:
    void Step();

    CommandHandler target_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> open_menu_;
    bool shown_ = false;
    bool menu_locked_ = false;
    int default_command_ = 0;
    QString tooltip_;
    QList<QIcon> frames_;
    QIcon icon_before_animation_;
    int frame_ = 0;
    QTimer timer_;
};

inline constexpr std::uintptr_t kTrayIconId = 129;  // the menu's number
inline constexpr std::intptr_t kMouseLeftDoubleClick = 0x0203;
inline constexpr std::intptr_t kMouseRightButtonUp = 0x0205;

// At most 64 bytes of a tooltip are taken (never half a character).
QString CutTooltip(const QString& text);

}  // namespace velt::ui
