#include "widgets/ItemLookup.h"

// Kept apart from the combo box overloads so the frame builders link without widgets.
int LookupItem(const QStringList& items, const QString& text) {
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}
