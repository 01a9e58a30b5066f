#pragma once

#include "cli/Progress.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>

class FileDownload;

// One board's downloads as its output tells them: each file at every tenth of it and once
// when the board has accepted it whole, in bytes (never in the bar's units, which count an
// empty file as one), and the board's figures for a terminal's status line.
namespace cli {

class Output;

class DownloadReport : public QObject {
    Q_OBJECT

public:
    // `runTotal`: the bytes of every download of the run.
    DownloadReport(FileDownload& download, Output& out, qint64 runTotal, QObject* parent = nullptr);

    // A download of these files starts.
    void begin(const QStringList& paths, const QList<qint64>& sizes);
    // It ended; with `allSent` its last file was accepted whole.
    void end(bool allSent);
    // The board's run ended.
    void runFinished(bool failed);

    // Where the download stands: "in a.bin at 41 %", "after a.bin", "before its first file".
    QString whereNow() const;
    // The download under way has begun sending files: what the board sends now answers them.
    bool sendingFiles() const { return m_board.active && m_index >= 0; }
    // Files of the download under way not yet begun.
    int filesNotStarted() const;

private:
    void fileStarted();
    void progressChanged(int position);
    void fileDone();
    void show();

    Output& m_out;
    QStringList m_names;
    QList<qint64> m_sizes;
    int m_index = -1;
    int m_maximum = 1;
    int m_tenth = 0;            // of the file under way, told so far
    int m_endsLeft = 0;         // times the bar is still to reach its end before the file is done
    bool m_fileOpen = false;    // a file is under way, not yet accepted whole
    qint64 m_bytesBefore = 0;   // of files accepted whole, in this run
    qint64 m_elapsedBefore = 0; // in downloads before this one
    FileProgress m_file;
    BoardProgress m_board;
    QElapsedTimer m_fileClock;
    QElapsedTimer m_downloadClock;
};

} // namespace cli
