#pragma once

#include <QLabel>

// A line's colour swatch: 18 blanks on an opaque background of its colour, drawn the same
// enabled or disabled. It reports a click only while enabled.
class ColorSwatch : public QLabel {
    Q_OBJECT

public:
    explicit ColorSwatch(const QColor& color, QWidget* parent = nullptr);

    QColor color() const;
    void setColor(const QColor& color);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};
