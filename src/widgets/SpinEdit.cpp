/*
 * A spin box that lets the operator type numbers beyond its range and pulls them back to the
 * nearer bound. validate lets out-of-range numbers through as Intermediate rather than Invalid.
 * fixup, Value and the focus-out handler all go through corrected, so each reads a text the same
 * way.
 */
#include "widgets/SpinEdit.h"

#include "common/Convert.h"

#include <QLineEdit>

namespace {

// A number is brought to the nearer bound (however many digits it has); anything else reads
// as the minimum.
int corrected(const QString& text, int minimum, int maximum) {
    const QString t = text.trimmed();
    if (!IsWholeNumber(t))
        return minimum;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // Digits that overflow a long long take their bound from the sign: "99999999999999999999"
    // gives the maximum.
    if (!ok)
        return t.startsWith(QLatin1Char('-')) ? minimum : maximum;
    return int(qBound(qlonglong(minimum), v, qlonglong(maximum)));
}

} // namespace

SpinEdit::SpinEdit(int minimum, int maximum, int value, QWidget* parent)
    : QSpinBox(parent) {
    setRange(minimum, maximum);
    setValue(value);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int SpinEdit::Value() const {
    return corrected(lineEdit()->text(), minimum(), maximum());
}

QValidator::State SpinEdit::validate(QString& text, int& pos) const {
    Q_UNUSED(pos);
    const QString t = text.trimmed();
    // An empty text or a lone sign stays Intermediate, so the operator can go on typing.
    if (t.isEmpty() || t == QLatin1String("-") || t == QLatin1String("+"))
        return QValidator::Intermediate;
    if (!IsWholeNumber(t))
        return QValidator::Invalid;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // An out-of-range number is Intermediate rather than Invalid, so keystrokes beyond the range
    // are kept until they are corrected.
    return (ok && v >= minimum() && v <= maximum()) ? QValidator::Acceptable
                                                    : QValidator::Intermediate;
}

void SpinEdit::fixup(QString& text) const {
    text = QString::number(corrected(text, minimum(), maximum()));
}

void SpinEdit::focusOutEvent(QFocusEvent* event) {
    // The value is read before the base handler runs, since that handler may reinterpret the text;
    // it is then set afterwards.
    const int v = Value();
    QSpinBox::focusOutEvent(event);
    setValue(v);
}
