#include "ReplyPolicy.h"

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
        if (!ok1 || (ends.size() == 2 && !ok2) || first < 1 || last < first ||
            last - first > MaxRange)
            return false;
        for (int k = first; k <= last; ++k)
            result.append(k);
    }
    *numbers += result;
    return true;
}

} // namespace vboard
