#pragma once

#include <QStringList>

class QComboBox;

// Position of text among items: the whole text, letter case ignored, first match; -1 if none.
// Line and colour codes are this + 1 (so 0 for no match); the transition mode is this itself.
int LookupItem(const QStringList& items, const QString& text);
// The same over a combo box's items and its current text.
int LookupItem(const QComboBox& box);
QStringList ItemsOf(const QComboBox& box);
