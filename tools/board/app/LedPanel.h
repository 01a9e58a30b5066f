#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <array>

namespace vboard {

// Four lines of a dot-matrix LED panel: each line's text is rendered into a bitmap of
// Rows dots high with a CJK font, and every dot drawn round, lit in the line's colour or
// dark. A text wider than the line scrolls from right to left, as mode 0x00 does.
class LedPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int Columns = 64; // dots per line: two 32-dot modules
    static constexpr int Rows = 16;    // dots per line high
    static constexpr int Lines = 4;

    explicit LedPanel(QWidget* parent = nullptr);

    void setLine(int index, const QString& text, const QColor& colour);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Line {
        QString text;
        QColor colour;
        int offset = 0; // scroll position in dots
    };
    const QImage& bitmap(const QString& text);
    void tick();

    std::array<Line, Lines> m_lines;
    QHash<QString, QImage> m_bitmaps;
};

} // namespace vboard
