/*
 * Implements the swatch. Its colour lives only in the palette's Window role: setColor writes that
 * role and color reads it back. A left press and a release inside it, both while enabled, become
 * one clicked signal.
 */
#include "display/ColorSwatch.h"

#include <QMouseEvent>

ColorSwatch::ColorSwatch(const QColor& color, QWidget* parent)
    : QLabel(QString(18, QLatin1Char(' ')), parent) {
    setAutoFillBackground(true);
    setColor(color);
}

QColor ColorSwatch::color() const {
    return palette().color(QPalette::Active, QPalette::Window);
}

void ColorSwatch::setColor(const QColor& color) {
    QPalette p = palette();
    // All three colour groups get the colour, so a disabled or inactive swatch still shows it
    // instead of the style's own shade.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Window, color);
    setPalette(p);
}

void ColorSwatch::mousePressEvent(QMouseEvent* event) {
    // A press with another button, or one that comes while disabled, clears the flag, so its
    // release cannot count as a click.
    m_pressed = event->button() == Qt::LeftButton && isEnabled();
    event->accept();
}

// A click is a press and a release of the left button on the swatch, both while enabled.
void ColorSwatch::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = m_pressed && event->button() == Qt::LeftButton && isEnabled() &&
                       rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click)
        Q_EMIT clicked();
}
