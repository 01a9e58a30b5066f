/*
 * Writes each benchmark figure and note to standard output, flushed at once, and supplies the
 * measures they use: this process's resident memory and CPU time, the time since the kernel
 * started it, and the least time a download can take. The measures read Linux /proc files and
 * getrusage.
 */
#include "bench/Figures.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

namespace Figure {

void print(const QString& what, double value, const QString& unit, const QString& goal,
           const QString& how) {
    // Values below 10 get three decimals and larger ones one, so 2.5 prints "2.500" and 42 prints
    // "42.0".
    QString line =
        QStringLiteral("%1: %2 %3").arg(what).arg(value, 0, 'f', value < 10 ? 3 : 1).arg(unit);
    if (!goal.isEmpty())
        line += QStringLiteral("   [goal %1]").arg(goal);
    std::printf("%s\n      %s\n", qPrintable(line), qPrintable(how));
    std::fflush(stdout);
}

void note(const QString& text) {
    std::printf("note: %s\n", qPrintable(text));
    std::fflush(stdout);
}

qint64 residentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A line such as "VmRSS:   12345 kB" yields 12345; a missing file or line yields 0.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// From the kernel's start time of this process to now, on the boot clock.
double msSinceProcessStart() {
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // The command name in parentheses may hold spaces, so fields are counted after the last ')'.
    // The +2 skips ") ", so index 0 is stat field 3 and index 19 is field 22, the start time in
    // clock ticks since boot.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble(); // field 22 of stat
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    return nowMs - startTicks * 1e3 / double(sysconf(_SC_CLK_TCK));
}

DownloadFloor downloadFloor(qint64 bytes, int delayMs, int silenceMs) {
    const qint64 blocks = bytes / 128;
    const double perFrame = double(delayMs + silenceMs) / 1e3;
    // Ten bits a byte at 115200 baud, with 29 bytes before the blocks, 139 per block and 11 after.
    // 64 KiB gives 512 blocks and 71208 bytes, about 6.18 s.
    const double wire = double(29 + blocks * 139 + 11) * 10.0 / 115200.0;
    return {int(blocks + 2), wire,
            wire + 11 * 10.0 / 9600.0 + double(blocks + 2) * perFrame + 0.05 + 0.01};
}

} // namespace Figure
