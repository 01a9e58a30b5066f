#pragma once

#include "cli/Terminal.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdio>
#include <vector>

// Download progress as ledbench-cli tells it: how long a download will take, the figures of a
// file under way, and the one status line a terminal shows for every board of a run.
namespace cli {

// The least time a download of files of these sizes takes: 59 01 at `baud`, then for each
// frame its wire time at 115200 baud, the board's reply and the silence that ends it (100 ms,
// or `replySilenceMs` of the fast download), and the download's own pauses.
qint64 DownloadEstimateMs(const QList<qint64>& sizes, quint32 baud, int replySilenceMs = 0);
// "45 s", "4 min", "2 h 5 min", "10 days 21 h"
QString DurationText(qint64 ms);
// "850 B/s", "1.2 kB/s"
QString RateText(double bytesPerSecond);

// One file under way on one board.
struct FileProgress {
    QString file; // without its folder
    qint64 bytes = 0;
    qint64 total = 0;
    qint64 elapsedMs = 0; // since the file started

    int percent() const { return total > 0 ? int(bytes * 100 / total) : 100; }
    double rate() const { return elapsedMs > 0 ? double(bytes) * 1000.0 / double(elapsedMs) : 0; }
    // -1 while there is no rate to go by.
    qint64 leftMs() const;
};

// One board's downloads over the whole run, for the status line.
struct BoardProgress {
    FileProgress file;    // the file under way
    qint64 bytes = 0;     // of every download of the run
    qint64 total = 0;     // of every download of the run
    qint64 elapsedMs = 0; // in downloads so far
    bool active = false;  // a download is under way
    bool finished = false;
    bool failed = false;

    double rate() const { return elapsedMs > 0 ? double(bytes) * 1000.0 / double(elapsedMs) : 0; }
};

// The one line a terminal shows while downloads run, rewritten in place: for one board its
// file with a bar, for several the sum of all ("3/8 boards, 41 %, 1.2 kB/s, 4 min left").
// Whoever prints a line of its own clears it first and restores it after.
class StatusLine {
public:
    StatusLine(std::FILE* out, TerminalCodec codec, int boards);

    void update(int board, const BoardProgress& progress);
    void clear();
    void restore();
    // The text for these boards; empty when no download is under way.
    static QString text(const std::vector<BoardProgress>& boards);

private:
    void draw(bool force);

    std::FILE* m_out;
    TerminalCodec m_codec;
    std::vector<BoardProgress> m_boards;
    QString m_shown; // what stands on the line now
    QElapsedTimer m_sinceDrawn;
};

} // namespace cli
