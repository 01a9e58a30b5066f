// Figures of the board link: send latency, log growth, frame building, start-up and memory.
#include "BenchWindow.h"
#include "bench/Figures.h"

#include "app/MainWindow.h"
#include "app/SendLogGroup.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "support/PtyPair.h"
#include "support/RecordingNotices.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Times 1000 clicks of the send button, each from the click until the 11-byte frame is read back
// at the pty's other end; the first frame that fails to arrive ends the run with a note and no
// figures.
void sendLatency(MainWindow& w, PtyPair& pty) {
    auto* button = w.findChild<QPushButton*>(QStringLiteral("btnSendSelfData"));
    std::vector<double> ms;
    for (int i = 0; i < 1000; ++i) {
        QElapsedTimer t;
        t.start();
        button->click();
        // Waits up to 2000 ms for all 11 bytes; the time is stored before the size check, but a
        // short read returns before anything is printed.
        const QByteArray got = pty.read(11, 2000);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (got.size() != 11) {
            Figure::note(QStringLiteral("send latency: a frame did not arrive"));
            return;
        }
        // Runs what the click left queued before the next timing starts, so one click's leftover
        // work is not billed to the next.
        QCoreApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    // Sorted ascending, index size/2 is the median: for 1000 samples element 500; the 99th
    // percentile below is element 1000*99/100 = 990.
    Figure::print(QStringLiteral("send latency, median"), ms[ms.size() / 2], QStringLiteral("ms"),
                  QStringLiteral("<= 2 ms (wire time of 11 bytes at 9600: 11.5 ms)"),
                  QStringLiteral("1000 clicks of 16进制发送, click to 11th byte read on the pty "
                                 "master"));
    Figure::print(QStringLiteral("send latency, 99th percentile"), ms[ms.size() * 99 / 100],
                  QStringLiteral("ms"), QString(), QStringLiteral("same run"));
}

void logGrowthAndMemory(MainWindow& w, PtyPair& pty, qint64 idle) {
    Drain drain(pty);
    w.grpShowInfo->clear(); // the latency run logged its own lines: start from line 1
    CommandSender& sender = w.sender();
    // Sends n version queries (command "01", no data) and returns the milliseconds they took.
    auto timeLines = [&](int n) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) {
            sender.SendCommand("01", "");
            QCoreApplication::processEvents(); // one frame per pass, as each click is
        }
        return double(t.nsecsElapsed()) / 1e6;
    };
    const double first = timeLines(1000);
    timeLines(48000);
    const double late = timeLines(1000);
    Figure::print(QStringLiteral("log growth, lines 49001-50000 / lines 1-1000"), late / first,
                  QStringLiteral("x"), QStringLiteral("<= 1.5"),
                  QStringLiteral("%1 ms against %2 ms, SendCommand of the version query with the "
                                 "port open on a pty, events processed after each line")
                      .arg(late, 0, 'f', 1)
                      .arg(first, 0, 'f', 1));
    // 1000 + 48000 + 1000 + 50000 makes the 100000 frames the memory figure below names.
    timeLines(50000);
    const qint64 full = Figure::residentKiB();
    // `idle` was read by the caller before the pty was opened; KiB divided by 1024 gives MiB.
    Figure::print(QStringLiteral("resident memory, idle window"), double(idle) / 1024.0,
                  QStringLiteral("MiB"), QString(),
                  QStringLiteral("VmRSS once the window is shown"));
    Figure::print(QStringLiteral("resident memory, 100000 log lines"), double(full) / 1024.0,
                  QStringLiteral("MiB"), QString(), QStringLiteral("VmRSS after 100000 frames"));
}

void frameBuilding() {
    // 255 bytes as upper-case hex text, 510 characters, the form BuildCommandFrame takes its data
    // in.
    const QByteArray data = QByteArray(255, 'A').toHex().toUpper(); // 255 data bytes
    quint8 bytes[600];
    const int rounds = 200000;
    QElapsedTimer t;
    t.start();
    // One decoded byte from every round feeds `sink`, which is printed, so the loop's results are
    // used.
    quint64 sink = 0;
    for (int i = 0; i < rounds; ++i) {
        const QByteArray frame = BuildCommandFrame("22", data);
        HexTextToBytes(frame, bytes);
        // frame.size() / 2 is the number of bytes decoded from the hex text; this reads the third
        // from the last.
        sink += bytes[frame.size() / 2 - 3];
    }
    const double ns = double(t.nsecsElapsed()) / rounds;
    Figure::print(QStringLiteral("frame building, 255 data bytes"), ns, QStringLiteral("ns"),
                  QString(),
                  QStringLiteral("BuildCommandFrame + HexTextToBytes, %1 rounds (checksum %2)")
                      .arg(rounds)
                      .arg(sink % 7));
}

} // namespace

void benchLink() {
    QElapsedTimer shown;
    // Started before the window is built, so it gives the window's share alone, next to the whole
    // start-up since process start.
    shown.start();
    BenchWindow bench;
    MainWindow& w = bench.show();
    const int listed = w.findChild<QComboBox*>(QStringLiteral("cbbSelCom"))->count();
    Figure::print(QStringLiteral("start-up, process start to window shown"),
                  Figure::msSinceProcessStart(), QStringLiteral("ms"), QStringLiteral("<= 400 ms"),
                  QStringLiteral("QApplication, the window with its COM1-COM16 probe, exposed "
                                 "(window alone: %1 ms; ports the probe listed: %2)")
                      .arg(double(shown.nsecsElapsed()) / 1e6, 0, 'f', 1)
                      .arg(listed));
    // Read before any port or traffic, for the idle-memory figure printed later.
    const qint64 idle = Figure::residentKiB();

    PtyPair pty;
    w.findChild<QComboBox*>(QStringLiteral("cbbSelCom"))->setEditText(pty.portName());
    w.findChild<QPushButton*>(QStringLiteral("btnOpenCom"))->click();
    // Without an open port none of the link figures can be taken, so all are skipped.
    if (!w.sender().PortIsOpen()) {
        Figure::note(QStringLiteral("could not open the pty"));
        return;
    }
    sendLatency(w, pty);
    // Runs after sendLatency, whose lines it clears from the log first.
    logGrowthAndMemory(w, pty, idle);
    frameBuilding();
}
