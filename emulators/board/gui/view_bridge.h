#pragma once

#include <QObject>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "panel_view.h"

namespace velt::vboard::gui {

// Carries panel views from the emulator's loop thread to the GUI thread:
// the newest view of each board waits under a lock, and one Qt event per
// burst makes the GUI thread take them. Nothing of the GUI is touched off
// its thread, nothing of the emulator on it.
class ViewBridge : public QObject {
public:
    using ViewSink = std::function<void(const std::string& serial, const PanelView& view)>;

    // Made on the GUI thread; `on_view` and `on_finished` run there.
    ViewBridge(ViewSink on_view, std::function<void()> on_finished);
    ~ViewBridge() override;

    // Any thread.
    void Deliver(const std::string& serial, const PanelView& view);
    // Any thread: the emulator has stopped; `on_finished` runs after the
    // views delivered before.
    void Finish();

protected:
    bool event(QEvent* event) override;

private:
    void WakeLocked();

    ViewSink on_view_;
    std::function<void()> on_finished_;
    // Guards the fields below and orders each wake event's making (loop
    // thread) before its reading and freeing (GUI thread): Qt's own queue
    // locks are invisible to ThreadSanitizer.
    std::mutex pending_lock_;
    std::map<std::string, PanelView> pending_;
    bool finished_ = false;
    bool wake_posted_ = false;
};

}  // namespace velt::vboard::gui
