#pragma once

#include <QStringList>

// Position of text among items: the whole text, letter case ignored, first match; -1 if none.
// Line and colour codes are this + 1 (so 0 for no match); the transition mode is this itself.
int LookupItem(const QStringList& items, const QString& text);

// The board's three colours, in the order of their codes (1 red, 2 green, 3 yellow), as the
// line and clock colour boxes list them.
const QStringList& BoardColorItems();
