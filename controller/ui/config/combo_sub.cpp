#include "combo_sub.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QTimer>

CComboSub::CComboSub(int row, int column, QWidget* parent)
    : QComboBox(parent), row_(row), column_(column) {
    setObjectName("inPlaceList");
}

void CComboSub::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
            End(false);
            event->accept();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            End(true);
            event->accept();
            return;
        default:
            QComboBox::keyPressEvent(event);
    }
}

void CComboSub::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // The drop-down takes the focus while it is open; that is no end.
    if (event->reason() != Qt::PopupFocusReason) {
        End(true);
    }
}

void CComboSub::hidePopup() {
    QComboBox::hidePopup();
    // The choice made in the drop-down is set once this returns.
    QTimer::singleShot(0, this, [this] { End(true); });
}

void CComboSub::End(bool has_text) {
    if (ended_) {
        return;
    }
    ended_ = true;
    emit Ended(row_, column_, has_text, has_text ? currentText() : QString());
    hide();
    deleteLater();
}
