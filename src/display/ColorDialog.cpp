/*
 * Runs Qt's colour dialog with no parent window and maps an invalid result, which is what a cancel
 * gives, to no colour.
 */
#include "display/ColorDialog.h"

#include <QColorDialog>

std::optional<QColor> SystemColorDialog::run(const QColor& initial) {
    const QColor c = QColorDialog::getColor(initial, nullptr);
    if (!c.isValid())
        return std::nullopt;
    return c;
}
