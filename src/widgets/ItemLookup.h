#pragma once

#include "common/ItemLookup.h"

class QComboBox;

// LookupItem over a combo box's items and its current text.
int LookupItem(const QComboBox& box);
QStringList ItemsOf(const QComboBox& box);
