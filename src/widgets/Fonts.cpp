/*
 * Shared font and text colour helpers, used to give the window's widgets one look.
 */
#include "widgets/Fonts.h"

#include <QPalette>
#include <QWidget>

QFont UiFont(int pixelSize) {
    QFont f;
    // Qt takes the first of these families that is installed, so the list runs from the preferred
    // font to the fallbacks for CJK text.
    f.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun"),
                   QStringLiteral("Droid Sans Fallback")});
    f.setPixelSize(pixelSize);
    return f;
}

void SetTextColor(QWidget* widget, const QColor& color) {
    // Disabled controls keep the system's grey.
    QPalette p = widget->palette();
    // WindowText colours labels and captions, and Text colours edits; the Disabled group is left
    // as it is.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, color);
        p.setColor(group, QPalette::Text, color);
    }
    widget->setPalette(p);
}

void SetBlueText(QWidget* widget) {
    SetTextColor(widget, CaptionBlue);
}
