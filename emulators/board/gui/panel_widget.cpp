/*
 * Draws one board's panel and turns mouse clicks and typed characters into key presses and
 * releases, which it reports to on_key_. Both inputs go through Hold and LetGo. These count
 * holders per switch, so a switch is reported down once and up only when its last holder lets go.
 * A typed key's release waits kRepeatGraceMs and is cancelled by a quick re-press, which hides
 * auto-repeat. The board's view decides the display, the lamps and the key lighting; a key held
 * here also shows pressed.
 */
#include "panel_widget.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "cdupanel/panel_painter.h"

namespace velt::vboard::gui {

namespace {

using cdupanel::Layout;

const QColor kBody{58, 62, 66};
const QColor kDarkGlass{20, 24, 22};
// Auto-repeat sends a release and a press together; a person's fingers
// never let go and press again this fast.
constexpr int kRepeatGraceMs = 30;
// How far an unlit key face darkens; a lit one shows as the key itself.
constexpr int kDarkestShade = 150;

QRect Mapped(const QTransform& transform, const cdupanel::Rect& rect) {
    return transform.mapRect(cdupanel::ToQRect(rect));
}

QString KeyText(int switch_number) {
    const std::string legend = cdupanel::KeyLegend(switch_number);
    return legend.empty() ? QString::number(switch_number) : QString::fromStdString(legend);
}

}  // namespace

PanelWidget::PanelWidget(KeyHandler on_key, QWidget* parent)
    : QWidget(parent), on_key_(std::move(on_key)) {
    // The windows open on boards that are plugged in; a click before their
    // first view has arrived must not be lost.
    view_.plugged = true;
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(180, 240);
}

QSize PanelWidget::sizeHint() const {
    const cdupanel::Rect frame = cdupanel::FrameRect();
    // 2.5 times the frame in integer arithmetic; a 100 by 140 frame gives 250 by 350.
    return {frame.width * 5 / 2, frame.height * 5 / 2};
}

void PanelWidget::SetPanelLayout(Layout layout) {
    // Choosing the same layout again returns early, so held keys stay down.
    if (layout == layout_) {
        return;
    }
    // A key the new layout lacks must not stay down unseen.
    ReleaseAll();
    layout_ = layout;
    update();
}

void PanelWidget::SetView(const PanelView& view) {
    view_ = view;
    if (!view_.plugged) {
        ReleaseAll();
    }
    update();
}

int PanelWidget::KeyAt(const QPointF& point) const {
    // Uses the same transform as paintEvent, so clicks hit the keys as they are drawn. Switches
    // missing from the layout have no rectangle. The first match wins, and 0 means no key.
    const QTransform transform = cdupanel::PanelTransform(QSizeF(size()));
    for (const int number : cdupanel::AllSwitches()) {
        const auto rect = cdupanel::KeyRect(number, layout_);
        if (rect && QRectF(Mapped(transform, *rect)).contains(point)) {
            return number;
        }
    }
    return 0;
}

void PanelWidget::ReleaseAll() {
    mouse_key_ = 0;
    typed_keys_.clear();
    releasing_.clear();
    // Moved out and cleared before any callback, so each held switch gets exactly one release
    // however many holders it had.
    auto held = std::move(hold_count_);
    hold_count_.clear();
    for (const auto& [number, count] : held) {
        on_key_(number, false);
    }
    update();
}

void PanelWidget::Hold(int number) {
    // Only the first holder reports. A click on a switch that is already typed raises the count to
    // 2 and sends no second press.
    if (hold_count_[number]++ == 0) {
        on_key_(number, true);
        update();
    }
}

void PanelWidget::LetGo(int number) {
    const auto it = hold_count_.find(number);
    // Letting go of a switch that is not held, for example after ReleaseAll, does nothing.
    if (it == hold_count_.end()) {
        return;
    }
    if (--it->second == 0) {
        hold_count_.erase(it);
        on_key_(number, false);
        update();
    }
}

bool PanelWidget::Shown(int number) const {
    if (hold_count_.contains(number)) {
        return true;
    }
    // Also shows keys the board reports down, such as ones pressed by a control line.
    return std::find(view_.keys_down.begin(), view_.keys_down.end(), number) !=
           view_.keys_down.end();
}

void PanelWidget::mousePressEvent(QMouseEvent* event) {
    // Only one mouse key at a time; another left press while one is held goes to the base class.
    if (event->button() != Qt::LeftButton || mouse_key_ != 0) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const int number = KeyAt(event->position());
    // A click on an unplugged board, or outside every key, holds nothing.
    if (number != 0 && view_.plugged) {
        mouse_key_ = number;
        Hold(number);
    }
}

void PanelWidget::mouseReleaseEvent(QMouseEvent* event) {
    // The widget keeps the mouse while the button is down, so a release
    // outside it still arrives here.
    if (event->button() != Qt::LeftButton || mouse_key_ == 0) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const int number = mouse_key_;
    mouse_key_ = 0;
    LetGo(number);
}

void PanelWidget::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Only text of exactly one character is looked up. Characters with no switch, or whose switch
    // this layout lacks, go to the base class.
    const int number = text.size() == 1 ? cdupanel::SwitchForCharacter(text.at(0).toLatin1()) : 0;
    if (number == 0 || !cdupanel::KeyInLayout(number, layout_)) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A press while this key's release is still pending cancels that release, so the switch stays
    // held through an auto-repeat pair. Repeats, keys already typed and unplugged boards are
    // ignored.
    if (releasing_.erase(event->key()) > 0 || event->isAutoRepeat() ||
        typed_keys_.contains(event->key()) || !view_.plugged) {
        return;
    }
    // Stored under the key code, since the release event is matched by key code.
    typed_keys_[event->key()] = number;
    Hold(number);
}

void PanelWidget::keyReleaseEvent(QKeyEvent* event) {
    const auto it = typed_keys_.find(event->key());
    if (it == typed_keys_.end()) {
        QWidget::keyReleaseEvent(event);
        return;
    }
    if (event->isAutoRepeat()) {
        return;
    }
    const int key = event->key();
    // Each release gets a new generation, so an older timer for the same key finds a different
    // value and does nothing.
    const uint64_t generation = ++release_generation_;
    releasing_[key] = generation;
    QTimer::singleShot(kRepeatGraceMs, this,
                       [this, key, generation] { OnTypedKeyUp(key, generation); });
}

void PanelWidget::OnTypedKeyUp(int key, uint64_t generation) {
    const auto pending = releasing_.find(key);
    if (pending == releasing_.end() || pending->second != generation) {
        return;  // pressed again (auto-repeat), or every key let go since
    }
    releasing_.erase(pending);
    const auto it = typed_keys_.find(key);
    if (it == typed_keys_.end()) {
        return;
    }
    const int number = it->second;
    typed_keys_.erase(it);
    LetGo(number);
}

void PanelWidget::focusOutEvent(QFocusEvent* event) {
    ReleaseAll();
    QWidget::focusOutEvent(event);
}

void PanelWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QTransform transform = cdupanel::PanelTransform(QSizeF(size()));
    const QRect frame = Mapped(transform, cdupanel::FrameRect());
    // Clears the whole widget first, since the panel keeps its aspect and may not cover every
    // pixel.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Dark), 2));
    painter.setBrush(kBody);
    painter.drawRoundedRect(frame, 8, 8);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A switched-off screen is dark glass on the panel, not the window's grey.
    QPalette glass = palette();
    glass.setColor(QPalette::Window, kDarkGlass);
    cdupanel::PaintDisplay(painter, Mapped(transform, cdupanel::DisplayRect()), view_.display_on,
                           glass);
    PaintKeys(painter, transform);
    // Lamps are numbered from 1, while view_.lamps is indexed from 0.
    for (int led = 1; led <= cdupanel::kLampCount; ++led) {
        if (const auto lamp = cdupanel::LampRect(led, layout_)) {
            cdupanel::PaintLamp(painter, Mapped(transform, *lamp), view_.lamps[led - 1], palette());
        }
    }
}

void PanelWidget::PaintKeys(QPainter& painter, const QTransform& transform) {
    // The overlay's alpha is 150 * (255 - key_light) / 255. A light of 0 gives 150, 255 gives 0,
    // and 128 gives 74.
    const QColor shade(0, 0, 0, kDarkestShade * (255 - view_.key_light) / 255);
    for (const int number : cdupanel::AllSwitches()) {
        const auto place = cdupanel::KeyRect(number, layout_);
        if (!place) {
            continue;
        }
        const QRect key = Mapped(transform, *place);
        cdupanel::PaintKey(painter, key, KeyText(number), Shown(number), palette());
        painter.fillRect(key, shade);
    }
}

}  // namespace velt::vboard::gui
