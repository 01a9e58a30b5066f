#include "cli/DownloadReport.h"

#include "cli/Output.h"
#include "download/DownloadFrame.h"
#include "download/FileDownload.h"

#include <QFileInfo>

namespace cli {

DownloadReport::DownloadReport(FileDownload& download, Output& out, qint64 runTotal,
                               QObject* parent)
    : QObject(parent)
    , m_out(out) {
    m_board.total = runTotal;
    connect(&download, &FileDownload::fileStarted, this, &DownloadReport::fileStarted);
    connect(&download, &FileDownload::progressReset, this,
            [this](int maximum) { m_maximum = std::max(maximum, 1); });
    connect(&download, &FileDownload::progressChanged, this, &DownloadReport::progressChanged);
    show(); // the status line counts this board from the start
}

void DownloadReport::begin(const QStringList& paths, const QList<qint64>& sizes) {
    m_names.clear();
    for (const QString& p : paths)
        m_names << QFileInfo(p).fileName();
    m_sizes = sizes;
    m_index = -1;
    m_fileOpen = false;
    m_board.active = true;
    m_downloadClock.start();
    show();
}

void DownloadReport::fileStarted() {
    if (m_fileOpen)
        fileDone(); // not seen to end, yet the download moves on only after a file went whole
    ++m_index;
    m_file = FileProgress{};
    m_file.file = m_names.value(m_index);
    m_file.total = m_sizes.value(m_index);
    m_fileOpen = m_index < m_sizes.size();
    m_maximum = 1;
    m_tenth = 0;
    // The bar reaches its end when the final block is accepted; a file of full blocks reaches
    // it once before, when its last full block is written and not yet answered.
    m_endsLeft = m_file.total > 0 && m_file.total % DownloadFrame::BlockBytes == 0 ? 2 : 1;
    m_fileClock.start();
    show();
}

void DownloadReport::progressChanged(int position) {
    if (!m_fileOpen)
        return;
    if (position >= m_maximum && --m_endsLeft == 0) {
        fileDone();
        return;
    }
    m_file.bytes = std::min(m_file.total, qint64(position) * m_file.total / m_maximum);
    m_file.elapsedMs = m_fileClock.elapsed();
    const int tenth = m_file.percent() / 10;
    if (tenth > m_tenth && tenth < 10) {
        m_tenth = tenth;
        m_out.fileProgress(m_file);
    }
    show();
}

// The status line first leaves the file, so that the line printed does not bring it back.
void DownloadReport::fileDone() {
    FileProgress done = m_file;
    done.bytes = done.total;
    done.elapsedMs = m_fileClock.elapsed();
    m_fileOpen = false;
    m_bytesBefore += done.total;
    m_file = FileProgress{};
    show();
    m_out.fileDone(done);
}

void DownloadReport::end(bool allSent) {
    if (allSent && m_fileOpen)
        fileDone();
    m_elapsedBefore += m_downloadClock.elapsed();
    m_board.active = false;
    show();
}

void DownloadReport::runFinished(bool failed) {
    m_board.active = false;
    m_board.finished = true;
    m_board.failed = failed;
    show();
}

void DownloadReport::show() {
    m_board.file = m_file;
    m_board.bytes = m_bytesBefore + m_file.bytes;
    m_board.elapsedMs =
        m_elapsedBefore +
        (m_board.active && m_downloadClock.isValid() ? m_downloadClock.elapsed() : 0);
    m_out.boardProgress(m_board);
}

QString DownloadReport::whereNow() const {
    if (m_fileOpen)
        return QStringLiteral("in %1 at %2 %").arg(m_file.file).arg(m_file.percent());
    if (m_index >= 0)
        return QStringLiteral("after %1").arg(m_names.value(m_index));
    return QStringLiteral("before its first file");
}

int DownloadReport::filesNotStarted() const {
    return m_board.active ? int(m_sizes.size()) - m_index - 1 : 0;
}

} // namespace cli
