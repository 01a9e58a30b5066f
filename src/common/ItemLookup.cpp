/*
 * Finds a text in a fixed choice list. Also holds the board's colour list, which is built once on
 * first use and shared by every caller.
 */
#include "common/ItemLookup.h"

int LookupItem(const QStringList& items, const QString& text) {
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const QStringList& BoardColorItems() {
    static const QStringList items{QStringLiteral("红"), QStringLiteral("绿"),
                                   QStringLiteral("黄")};
    return items;
}
