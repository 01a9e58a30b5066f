/*
 * Paints a group box by hand. A rounded outline starts at frameTop, half the font height down, and
 * the title is drawn over it on a patch of window colour, so the frame line breaks behind the
 * caption and controls can sit just below it.
 */
#include "display/SmallGroupBox.h"

#include <QPainter>
#include <QStyle>

SmallGroupBox::SmallGroupBox(const QString& title, QWidget* parent)
    : QGroupBox(title, parent) {}

int SmallGroupBox::frameTop() const {
    return fontMetrics().height() / 2;
}

void SmallGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Window).darker(140)); // the outline other groups get
    // The half-pixel inset puts the 1 px pen on pixel centres, so the antialiased outline stays
    // sharp and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, frameTop() + 0.5, -0.5, -0.5), 2, 2);

    const QFontMetrics fm = fontMetrics();
    // Two pixels of padding each side of the text, starting 6 px from the left edge.
    const QRect caption(6, 0, fm.horizontalAdvance(title()) + 4, fm.height());
    painter.fillRect(caption, palette().window());
    // Greyed when the box is disabled, as the style draws disabled text.
    style()->drawItemText(&painter, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                          QPalette::WindowText);
}
