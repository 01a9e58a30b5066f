/*
 * Draws four lines of text as round LED dots. Each text is rendered once into a grayscale bitmap
 * Rows high with the largest font that fits, and kept in a cache keyed by text alone. paintEvent
 * then reads one bitmap pixel per dot and lights it in the line's colour. A 40 ms timer moves each
 * line wider than Columns on by one dot and repaints, while setLine resets a line's offset only
 * when its text changes.
 */
#include "LedPanel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTimer>

namespace vboard {
namespace {

constexpr int Gap = 16;      // dark dots between the end of a scrolling text and its start
constexpr int LineGap = 1;   // dark rows between two lines, in dots
// When the cache is full it is emptied whole rather than trimmed, so a repaint after that renders
// every shown text again.
constexpr int CacheMax = 64; // rendered texts kept

// The largest pixel size whose ideographs and Latin letters fit the line's rows, and the
// baseline that puts them inside it.
struct LedFont {
    QFont font;
    int baseline = LedPanel::Rows;
};

const LedFont& ledFont() {
    static const LedFont f = [] {
        LedFont best;
        const QString probe = QStringLiteral("国欢杆粤Bgjy0");
        // Tries sizes from Rows + 2 down to 8 and keeps the first whose tight box over the probe
        // fits in Rows. If none fits, the default font and a baseline of Rows stay.
        for (int px = LedPanel::Rows + 2; px >= 8; --px) {
            QFont font(QStringLiteral("WenQuanYi Micro Hei"));
            font.setPixelSize(px);
            font.setStyleStrategy(QFont::NoAntialias);
            const QRect r = QFontMetrics(font).tightBoundingRect(probe);
            if (r.height() <= LedPanel::Rows) {
                best.font = font;
                // r.top() is negative above the baseline, so -r.top() sets the tallest glyph at
                // row 0, and the spare rows are split evenly. With a top of -13 and a height of
                // 15, the baseline is 13 + (16 - 15) / 2 = 13.
                best.baseline = -r.top() + (LedPanel::Rows - r.height()) / 2;
                break;
            }
        }
        return best;
    }();
    return f;
}

} // namespace

LedPanel::LedPanel(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // With 5 px per dot and an 8 px margin on each side: 64 * 5 + 16 = 336 wide, and (4 * 16 + 3)
    // * 5 + 16 = 351 high.
    setMinimumSize(Columns * 5 + 16, (Lines * Rows + (Lines - 1) * LineGap) * 5 + 16);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &LedPanel::tick);
    timer->start(40);
}

QSize LedPanel::sizeHint() const {
    return {Columns * 7 + 16, (Lines * Rows + (Lines - 1) * LineGap) * 7 + 16};
}

void LedPanel::setLine(int index, const QString& text, const QColor& colour) {
    Line& l = m_lines.at(index);
    // Setting the same text again, for instance only to change its colour, keeps the scroll
    // position.
    if (l.text != text)
        l.offset = 0;
    l.text = text;
    l.colour = colour;
    update();
}

const QImage& LedPanel::bitmap(const QString& text) {
    auto it = m_bitmaps.find(text);
    if (it != m_bitmaps.end())
        return *it;
    if (m_bitmaps.size() >= CacheMax)
        m_bitmaps.clear();
    const LedFont& led = ledFont();
    // At least one column, so the image is never null. The bitmap has no colour, which is why one
    // cached image serves a text in any colour.
    const int width = std::max(1, QFontMetrics(led.font).horizontalAdvance(text));
    QImage img(width, Rows, QImage::Format_Grayscale8);
    img.fill(0);
    QPainter p(&img);
    p.setFont(led.font);
    p.setPen(Qt::white);
    p.drawText(QPoint(0, led.baseline), text);
    p.end();
    return *m_bitmaps.insert(text, img);
}

void LedPanel::tick() {
    bool scrolling = false;
    for (Line& l : m_lines) {
        if (l.text.isEmpty())
            continue;
        const int w = bitmap(l.text).width();
        if (w > Columns) {
            // Wraps after the text plus the Gap of dark dots. With a 100-dot text the offset runs
            // 0..115.
            l.offset = (l.offset + 1) % (w + Gap);
            scrolling = true;
        }
    }
    if (scrolling)
        update();
}

void LedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x10, 0x10, 0x10));
    const int margin = 8;
    const int rows = Lines * Rows + (Lines - 1) * LineGap;
    const double pitch =
        std::min((width() - 2.0 * margin) / Columns, (height() - 2.0 * margin) / rows);
    const double dot = pitch * 0.78;
    const double left = (width() - pitch * Columns) / 2;
    const double top = (height() - pitch * rows) / 2;
    p.fillRect(QRectF(left - 4, top - 4, pitch * Columns + 8, pitch * rows + 8), Qt::black);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor dark(0x26, 0x1c, 0x1c);

    for (int li = 0; li < Lines; ++li) {
        const Line& l = m_lines[li];
        const QImage* img = l.text.isEmpty() ? nullptr : &bitmap(l.text);
        const bool scroll = img && img->width() > Columns;
        // A still text stands centred; a scrolling one enters from the right edge.
        const int start = !img ? 0 : scroll ? Columns - l.offset : (Columns - img->width()) / 2;
        const int period = scroll ? img->width() + Gap : 0;
        for (int y = 0; y < Rows; ++y) {
            const double cy = top + (li * (Rows + LineGap) + y + 0.5) * pitch;
            for (int x = 0; x < Columns; ++x) {
                bool lit = false;
                if (img) {
                    int ix = x - start;
                    if (scroll)
                        ix = ((ix % period) + period) % period;
                    // Format_Grayscale8 has one byte per pixel, so the scan line indexed by ix is
                    // the pixel itself.
                    lit = ix >= 0 && ix < img->width() && img->constScanLine(y)[ix] > 127;
                }
                p.setBrush(lit ? l.colour : dark);
                const double cx = left + (x + 0.5) * pitch;
                p.drawEllipse(QPointF(cx, cy), dot / 2, dot / 2);
            }
        }
    }
}

} // namespace vboard
