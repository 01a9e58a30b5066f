#pragma once

#include <QSpinBox>

// A spin edit that holds a whole number within its range. The operator may type a number
// outside the range; it is brought to the nearer bound when the control loses the focus.
// A text that is no number (emptied, a lone sign) reads as the minimum.
class SpinEdit : public QSpinBox {
    Q_OBJECT

public:
    SpinEdit(int minimum, int maximum, int value, QWidget* parent = nullptr);

    // The value as the text stands now, corrected as on leaving the control.
    int Value() const;

protected:
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& text) const override;
    void focusOutEvent(QFocusEvent* event) override;
};
