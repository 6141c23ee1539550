#include "qt_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace velt::ui {
namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// Lives on the main thread; each wake event runs the pending work.
class QtDispatcher::Receiver final : public QObject {
public:
    explicit Receiver(QtDispatcher* owner) : owner_(owner) {}
    bool event(QEvent* event) override {
        { std::lock_guard handover(owner_->event_handover_mutex_); }
        if (event->type() != kWakeEvent) return QObject::event(event);
        owner_->RunWork();
        return true;
    }

private:
    QtDispatcher* owner_;
};

QtDispatcher::QtDispatcher() : receiver_(std::make_unique<Receiver>(this)) {
    bound_ = BindToCurrentThread();
    // Work queued before this point has already called Wake() in vain.
    Wake();
}

QtDispatcher::~QtDispatcher() {
    Shutdown();
    // Dropping the receiver frees its queued wake events with it.
    { std::lock_guard handover(event_handover_mutex_); }
    receiver_.reset();
    if (bound_) UnbindFromCurrentThread();
}

int QtDispatcher::Run() {
    if (!bound_) return velt::platform::kRunFailed;
    if (HasEnded()) return queue()->exit_code();
    const int qt_code = QCoreApplication::exec();
    return HasEnded() ? queue()->exit_code() : qt_code;
}

void QtDispatcher::Wake() {
    if (wake_pending_.exchange(true)) return;
    // postEvent is thread-safe and calls nothing of ours.
    std::lock_guard handover(event_handover_mutex_);
    QCoreApplication::postEvent(receiver_.get(), new QEvent(kWakeEvent), Qt::HighEventPriority);
}

void QtDispatcher::RunWork() {
    // Cleared first: work queued while this runs posts a new event.
    wake_pending_.store(false);
    if (!bound_) return;
    if (!RunPending()) QCoreApplication::exit(queue()->exit_code());
}

}  // namespace velt::ui
