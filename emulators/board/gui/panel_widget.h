#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>

#include "cdupanel/panel_layout.h"
#include "panel_view.h"

namespace velt::vboard::gui {

// The CDU picture of one board, scaled to the widget with
// cdupanel::PanelTransform(size()). Keys go down on a mouse press or a
// letter/digit key and up on release; a press never outlives the button,
// the focus or the board's presence.
class PanelWidget : public QWidget {
public:
    // Told of each key this widget presses (down) or lets go.
    using KeyHandler = std::function<void(int switch_number, bool down)>;

    explicit PanelWidget(KeyHandler on_key, QWidget* parent = nullptr);

    void SetPanelLayout(cdupanel::Layout layout);
    cdupanel::Layout PanelLayout() const { return layout_; }
    // What the board shows; an unplugged board lets go of every key held here.
    void SetView(const PanelView& view);
    const PanelView& View() const { return view_; }

    // The key under `point` (widget pixels) in the current layout, or 0.
    int KeyAt(const QPointF& point) const;
    // Lets go of every key held through this widget.
    void ReleaseAll();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void OnTypedKeyUp(int key_code, uint64_t generation);
    void Hold(int switch_number);
    void LetGo(int switch_number);
    bool Shown(int switch_number) const;
    void PaintKeys(QPainter& painter, const QTransform& transform);

    KeyHandler on_key_;
    cdupanel::Layout layout_ = cdupanel::Layout::kBoeing;
    PanelView view_;
    int mouse_key_ = 0;              // held by the mouse button
    std::map<int, int> typed_keys_;  // Qt key code -> switch, held by the keyboard
    std::map<int, int> hold_count_;  // switch -> how many of the above hold it
    // Typed keys let go of a moment ago, by Qt key code: a press of the
    // same key within the grace is the keyboard's auto-repeat (which X
    // does not always mark), not a new press.
    std::map<int, uint64_t> releasing_;
    uint64_t release_generation_ = 0;
};

}  // namespace velt::vboard::gui
