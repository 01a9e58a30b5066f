/*
 * Reads a combo box's item texts in index order, so a lookup's result is the box's own item index.
 */
#include "widgets/ItemLookup.h"

#include <QComboBox>

QStringList ItemsOf(const QComboBox& box) {
    QStringList items;
    items.reserve(box.count());
    for (int i = 0; i < box.count(); ++i)
        items << box.itemText(i);
    return items;
}

int LookupItem(const QComboBox& box) {
    // The match ignores case, and -1 means the current text matches no item.
    return LookupItem(ItemsOf(box), box.currentText());
}
