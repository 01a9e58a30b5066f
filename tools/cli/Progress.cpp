/*
 * Computes the least time a download can take from wire times at ten bits a byte, formats
 * durations and rates for people, and draws the one status line a terminal shows. StatusLine keeps
 * one BoardProgress per board. update replaces one board's entry and redraws; the redraw is forced
 * when that board starts, stops, finishes or changes file, and otherwise happens at most once per
 * 200 ms. text builds a bar for a single board or a sum over several, and draw writes it only when
 * it differs from what is shown. Other output prints between clear, which erases the line, and
 * restore, which forces it back.
 */
#include "cli/Progress.h"

#include "download/DownloadFrame.h"
#include "download/FileDownload.h"
#include "link/Comm.h"

#include <algorithm>

namespace cli {
namespace {

// Bytes of a command frame with one data byte: 59 01 and 59 00.
constexpr int ModeFrameBytes = 12;
// Minimum time between two drawings of the status line.
constexpr int RedrawMs = 200;
constexpr int BarWidth = 20;
constexpr int FileNameWidth = 24;

// Worked example: 12 bytes at 9600 baud take 12 × 10 × 1000 / 9600 = 12.5 ms.
double wireMs(qint64 bytes, quint32 baud) {
    return double(bytes) * 10.0 * 1000.0 / double(baud); // 8N1: ten bits a byte
}

// Integer division truncates, so 999 of 1000 bytes reads "99 %". A zero total reads as 100 %.
QString percentText(qint64 bytes, qint64 total) {
    return QStringLiteral("%1 %").arg(total > 0 ? bytes * 100 / total : 100);
}

} // namespace

// Every file costs its header frame, the header pause and a reply. Each full block is sent with 11
// bytes beyond its data, and each costs a reply. A last frame of the rest plus 11 bytes is counted
// even when the rest is 0.
qint64 DownloadEstimateMs(const QList<qint64>& sizes, quint32 baud, int replySilenceMs) {
    const quint32 fast = FileDownload::DownloadBaud;
    // The board's one-byte reply, then the silence after which the line hands it over.
    const double reply =
        wireMs(1, fast) + (replySilenceMs > 0 ? replySilenceMs : TComm::ReadIntervalTimeoutMs);
    // Only the first mode frame goes at the caller's `baud`; every later frame is timed at the
    // fast download baud.
    double ms = wireMs(ModeFrameBytes, baud) + FileDownload::SwitchPauseMs;
    for (const qint64 size : sizes) {
        const qint64 blocks = size / DownloadFrame::BlockBytes;
        const qint64 rest = size % DownloadFrame::BlockBytes;
        ms += wireMs(DownloadFrame::HeaderLength, fast) + FileDownload::HeaderPauseMs + reply;
        ms += double(blocks) * (wireMs(DownloadFrame::BlockBytes + 11, fast) + reply);
        ms += wireMs(rest + 11, fast) + reply;
    }
    ms += wireMs(ModeFrameBytes, fast);
    return qint64(ms);
}

// Rounds to the nearest second, never below 1 s. Worked example: 7 500 000 ms gives s = 7500, min
// = 7530 / 60 = 125, h = 2, which prints "2 h 5 min".
QString DurationText(qint64 ms) {
    const qint64 s = std::max<qint64>(1, (ms + 500) / 1000);
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    // Minutes are rounded to the nearest, so 90 s prints "2 min", and 3570 s and more print "60
    // min" as "1 h".
    const qint64 min = (s + 30) / 60;
    if (min < 60)
        return QStringLiteral("%1 min").arg(min);
    const qint64 h = min / 60;
    if (h < 24)
        return min % 60 ? QStringLiteral("%1 h %2 min").arg(h).arg(min % 60)
                        : QStringLiteral("%1 h").arg(h);
    const qint64 days = h / 24;
    return h % 24 ? QStringLiteral("%1 days %2 h").arg(days).arg(h % 24)
                  : QStringLiteral("%1 days").arg(days);
}

// Below 1000 B/s the rate is cut to whole bytes. Above that it gets one decimal, so 1234.5 B/s
// prints "1.2 kB/s".
QString RateText(double bytesPerSecond) {
    if (bytesPerSecond < 1000)
        return QStringLiteral("%1 B/s").arg(qint64(bytesPerSecond));
    if (bytesPerSecond < 1e6)
        return QStringLiteral("%1 kB/s").arg(bytesPerSecond / 1e3, 0, 'f', 1);
    return QStringLiteral("%1 MB/s").arg(bytesPerSecond / 1e6, 0, 'f', 1);
}

// Worked example: 500 bytes left at 250 B/s give 2000 ms.
qint64 FileProgress::leftMs() const {
    const double r = rate();
    if (r <= 0)
        return -1;
    return qint64(double(total - bytes) * 1000.0 / r);
}

// A board count of 0 or less still keeps one slot, so board 0 can always be updated.
StatusLine::StatusLine(std::FILE* out, TerminalCodec codec, int boards)
    : m_out(out)
    , m_codec(std::move(codec))
    , m_boards(size_t(std::max(boards, 1))) {}

QString StatusLine::text(const std::vector<BoardProgress>& boards) {
    const bool anyActive =
        std::any_of(boards.begin(), boards.end(), [](const BoardProgress& b) { return b.active; });
    if (!anyActive)
        return {};
    if (boards.size() == 1) {
        // The file under way; between files, the whole download.
        const BoardProgress& b = boards.front();
        const bool inFile = !b.file.file.isEmpty();
        const qint64 done = inFile ? b.file.bytes : b.bytes;
        const qint64 total = inFile ? b.file.total : b.total;
        // Worked example: 30 of 120 bytes is 25 %, which fills 25 × 20 / 100 = 5 of the 20 cells.
        const int filled = int((total > 0 ? done * 100 / total : 0) * BarWidth / 100);
        QString name = inFile ? b.file.file : QStringLiteral("download");
        // The name is cut to 23 characters plus an ellipsis, so it never takes more than 24.
        if (name.size() > FileNameWidth)
            name = name.left(FileNameWidth - 1) + QChar(0x2026);
        QString s = QStringLiteral("%1 [%2%3] %4")
                        .arg(name, QString(filled, u'#'), QString(BarWidth - filled, u' '),
                             percentText(done, total));
        // The bar follows the file, but the rate and the time left come from the whole run's
        // bytes.
        if (b.rate() > 0) {
            s += QStringLiteral(", ") + RateText(b.rate());
            if (b.bytes < b.total)
                s += QStringLiteral(", %1 left")
                         .arg(DurationText(qint64(double(b.total - b.bytes) * 1000.0 / b.rate())));
        }
        return s;
    }
    int done = 0;
    int failed = 0;
    qint64 bytes = 0;
    qint64 total = 0;
    double rate = 0;
    qint64 left = 0;
    for (const BoardProgress& b : boards) {
        if (b.failed) {
            ++failed;
            continue;
        }
        // A board counts as done when it is finished, or idle with all its bytes in. Failed boards
        // are counted apart and left out of the byte sums.
        if (b.finished || (!b.active && b.bytes >= b.total))
            ++done;
        bytes += b.bytes;
        total += b.total;
        // Only boards still downloading add to the rate. The time left is that of the slowest of
        // them.
        if (b.active && b.rate() > 0) {
            rate += b.rate();
            left = std::max(left, qint64(double(b.total - b.bytes) * 1000.0 / b.rate()));
        }
    }
    QString s = QStringLiteral("%1/%2 boards").arg(done).arg(boards.size());
    if (failed > 0)
        s += QStringLiteral(", %1 failed").arg(failed);
    s += QStringLiteral(", ") + percentText(bytes, total);
    if (rate > 0)
        s += QStringLiteral(", ") + RateText(rate);
    if (left > 0)
        s += QStringLiteral(", %1 left").arg(DurationText(left));
    return s;
}

void StatusLine::update(int board, const BoardProgress& progress) {
    if (board < 0 || size_t(board) >= m_boards.size())
        return;
    BoardProgress& b = m_boards[size_t(board)];
    // A state change forces a redraw, so a board starting, finishing or changing file shows at
    // once instead of waiting out the 200 ms.
    const bool changed = b.active != progress.active || b.finished != progress.finished ||
                         b.file.file != progress.file.file;
    b = progress;
    draw(changed);
}

void StatusLine::draw(bool force) {
    // The timer is invalid until the first drawing, so the first draw always goes through.
    if (!force && m_sinceDrawn.isValid() && m_sinceDrawn.elapsed() < RedrawMs)
        return;
    const QString now = text(m_boards);
    // An unchanged text is not rewritten and does not restart the timer.
    if (now == m_shown)
        return;
    m_sinceDrawn.start();
    // Back to the line's start, the new text, and erase what an older, longer text left.
    const QByteArray b = "\r" + m_codec.encode(now) + "\x1b[K";
    std::fwrite(b.constData(), 1, size_t(b.size()), m_out);
    std::fflush(m_out);
    m_shown = now;
}

void StatusLine::clear() {
    if (m_shown.isEmpty())
        return;
    std::fputs("\r\x1b[K", m_out);
    m_shown.clear();
}

// clear emptied m_shown, so any non-empty text is written again. An empty text, with no download
// under way, writes nothing.
void StatusLine::restore() {
    draw(true);
}

} // namespace cli
