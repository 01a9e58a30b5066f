#include "widgets/ItemLookup.h"

#include <QComboBox>

int LookupItem(const QStringList& items, const QString& text) {
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QStringList ItemsOf(const QComboBox& box) {
    QStringList items;
    items.reserve(box.count());
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

int LookupItem(const QComboBox& box) {
    return LookupItem(ItemsOf(box), box.currentText());
}
