#pragma once

#include <QComboBox>
#include <QString>

// The in-place choice list over one cell of the board list. It ends when it
// loses the focus (its drop-down closing, Enter, Escape, a scroll of the
// dialog), tells the dialog once, and deletes itself. Enter and Escape end
// here and never reach the dialog's buttons.
class CComboSub : public QComboBox {
    Q_OBJECT

public:
    CComboSub(int row, int column, QWidget* parent);

signals:
    // has_text false after Escape.
    void Ended(int row, int column, bool has_text, const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hidePopup() override;

private:
    void End(bool has_text);

    int row_;
    int column_;
    bool ended_ = false;
};
