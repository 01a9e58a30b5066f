#pragma once

#include <QString>

// Printing of the benchmark figures: one line per figure with its goal and how it was taken.
namespace Figure {
void print(const QString& what, double value, const QString& unit, const QString& goal,
           const QString& how);
void note(const QString& text);
qint64 residentKiB();
double cpuSeconds();
double msSinceProcessStart();

// The least time a download of one file of `bytes` (whole 128-byte blocks) can take with
// every reply `delayMs` late: its bytes at 115200 baud, 59 01 at 9600, the board's delay and
// the silence that ends the reply's chunk at the tool for each frame (100 ms, or the fast
// download's), and the pauses the download takes (50 ms after the switch to 115200, 10 ms
// after the header).
struct DownloadFloor {
    int frames;
    double wireS; // the part of it that is bytes on the line at 115200
    double seconds;
};
DownloadFloor downloadFloor(qint64 bytes, int delayMs, int silenceMs = 100);
} // namespace Figure
