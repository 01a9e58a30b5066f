/*
 * Turns typed decimal text into an int in three layers: a shape check, a range check through
 * toInt, then a throwing wrapper for callers that report the error.
 */
#include "common/Convert.h"

#include <QRegularExpression>

bool IsWholeNumber(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    return whole.match(text).hasMatch();
}

bool TryStrToInt(const QString& text, int* value) {
    if (!IsWholeNumber(text))
        return false;
    bool ok = false;
    // This fails past 32 bits: "3000000000" passes the shape check but not this one.
    const int v = text.toInt(&ok, 10);
    if (ok && value)
        *value = v;
    return ok;
}

int StrToInt(const QString& text) {
    int value = 0;
    if (!TryStrToInt(text, &value))
        throw ConvertError(QStringLiteral("“%1”不是有效的整数！").arg(text).toStdString());
    return value;
}
