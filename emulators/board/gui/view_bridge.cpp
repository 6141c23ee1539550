/*
 * Coalesces views from any thread. Deliver overwrites the pending view of its serial and Finish
 * sets a flag; each posts at most one wake event until the GUI thread handles it. event() swaps
 * the pending map out under the lock, then runs the callbacks outside it: views first, the finish
 * callback last.
 */
#include "view_bridge.h"

#include <QCoreApplication>
#include <QEvent>

namespace velt::vboard::gui {

namespace {

const QEvent::Type kViewsWaiting = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

ViewBridge::ViewBridge(ViewSink on_view, std::function<void()> on_finished)
    : on_view_(std::move(on_view)), on_finished_(std::move(on_finished)) {}

ViewBridge::~ViewBridge() {
    // Events still queued for us go with the object; their making is
    // ordered before that by the lock.
    std::lock_guard lock(pending_lock_);
}

void ViewBridge::Deliver(const std::string& serial, const PanelView& view) {
    std::lock_guard lock(pending_lock_);
    // A newer view of the same serial replaces the one not yet taken.
    pending_[serial] = view;
    WakeLocked();
}

void ViewBridge::Finish() {
    std::lock_guard lock(pending_lock_);
    finished_ = true;
    WakeLocked();
}

void ViewBridge::WakeLocked() {
    // Example: three Deliver calls before the GUI thread runs post one event, which carries all
    // three views.
    if (wake_posted_) {
        return;
    }
    wake_posted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kViewsWaiting));
}

bool ViewBridge::event(QEvent* event) {
    std::map<std::string, PanelView> views;
    bool finished = false;
    bool ours = false;
    {
        std::lock_guard lock(pending_lock_);
        ours = event->type() == kViewsWaiting;
    }
    if (!ours) {
        return QObject::event(event);
    }
    {
        std::lock_guard lock(pending_lock_);
        // Cleared under the same lock as the swap, so a Deliver after this point posts a fresh
        // event.
        wake_posted_ = false;
        views.swap(pending_);
        finished = finished_;
        finished_ = false;
    }
    // The callbacks run without the lock held, so they may call Deliver again without deadlocking.
    for (const auto& [serial, view] : views) {
        on_view_(serial, view);
    }
    if (finished) {
        on_finished_();
    }
    return true;
}

}  // namespace velt::vboard::gui
