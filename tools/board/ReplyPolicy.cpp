/*
 * Parses the text forms of two reply-policy settings: lists of download frame numbers for refuseAt
 * and silentAt, and per-code command answers.
 */
#include "ReplyPolicy.h"

#include <QRegularExpression>
#include <QStringList>

namespace vboard {

bool ReplyPolicy::parseNumbers(const QString& text, QList<int>* numbers) {
    constexpr int MaxRange = 100000;
    QList<int> result;
    const QStringList parts = text.split(QLatin1Char(','));
    for (const QString& part : parts) {
        const QStringList ends = part.split(QLatin1Char('-'));
        if (ends.size() > 2)
            return false;
        bool ok1 = false;
        bool ok2 = false;
        const int first = ends[0].trimmed().toInt(&ok1);
        const int last = ends.size() == 2 ? ends[1].trimmed().toInt(&ok2) : first;
        // Numbers below 1, reversed ranges and spans over MaxRange are rejected. For example,
        // "2-4,9" gives 2, 3, 4, 9, while "4-2" and "0" fail, as does an empty text.
        if (!ok1 || (ends.size() == 2 && !ok2) || first < 1 || last < first ||
            last - first > MaxRange)
            return false;
        for (int k = first; k <= last; ++k)
            result.append(k);
    }
    *numbers += result;
    return true;
}

bool ReplyPolicy::parseAnswer(const QString& text, QString* why) {
    static const QRegularExpression form(
        QStringLiteral("^([0-9A-Fa-f]{2})=((?:[0-9A-Fa-f]{2})+)$"));
    QString compact = text;
    // Blanks are dropped before matching, so "01 = FF 00 FF" reads as code 01 with the bytes FF 00
    // FF.
    compact.remove(QLatin1Char(' '));
    const QRegularExpressionMatch m = form.match(compact);
    if (!m.hasMatch()) {
        *why = QStringLiteral("wants CODE=HEX, a command code in two hex digits and the answer "
                              "in pairs of hex digits, like 01=FF00FF, not %1")
                   .arg(text);
        return false;
    }
    const quint8 code = quint8(m.captured(1).toUInt(nullptr, 16));
    // A repeated code fails and leaves answers as they were.
    if (answers.contains(code)) {
        *why = QStringLiteral("gives command code %1 twice").arg(m.captured(1).toUpper());
        return false;
    }
    answers.insert(code, QByteArray::fromHex(m.captured(2).toLatin1()));
    return true;
}

} // namespace vboard
