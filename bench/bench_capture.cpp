// Figures of the captures: what a record costs in the file, and how soon the monitor shows a
// large capture and has it whole. (What writing one costs the line is in bench_monitor's soak.)
#include "bench/Figures.h"

#include "capture/Capture.h"
#include "link/CommandFrame.h"
#include "link/HexText.h"
#include "monitor/MonitorModel.h"
#include "monitor/MonitorWindow.h"
#include "monitor/Recorder.h"
#include "protocol/Codepage936.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// This is the 22-byte frame that the large capture repeats.
QByteArray adFrame() {
    return HexTextToBytes(BuildCommandFrame("25", "010100" + TextToHex(u"欢迎光临")));
}

// The bytes a record takes in a capture beyond its own: the packet block, epb_flags, our
// byte and padding, over 10,000 records of each size.
void bytesPerRecord() {
    QTemporaryDir dir;
    double worst = 0;
    double frame = 0;
    // Sizes 0 to 3 cover every padding remainder, since pcapng pads packet data to four bytes.
    // Size 22 is a command frame.
    for (int size : {0, 1, 2, 3, 22}) {
        const QString path = dir.filePath(QStringLiteral("%1.pcapng").arg(size));
        // The file holding only the header and the port is written first, so its size can be
        // subtracted from the size with records.
        capture::Writer w;
        w.open(path, QStringLiteral("ledbench 1.2"), false, false, nullptr);
        const int port = w.addPort(QStringLiteral("COM1"), QString());
        w.close();
        const qint64 head = QFileInfo(path).size();
        w.open(path, QStringLiteral("ledbench 1.2"), false, false, nullptr);
        w.addPort(QStringLiteral("COM1"), QString());
        const int n = 10000;
        for (int i = 0; i < n; ++i)
            w.write(port, LineTap::Kind::Sent, 0, i, QByteArray(size, 'x'));
        w.close();
        // Growth per record less its data. For example, 480,000 bytes over 10,000 records of 22
        // bytes gives 48 − 22 = 26.
        const double extra = double(QFileInfo(path).size() - head) / n - size;
        worst = std::max(worst, extra);
        if (size == 22)
            frame = extra;
    }
    Figure::print(QStringLiteral("capture: bytes per record beyond its data"), worst,
                  QStringLiteral("bytes"), QStringLiteral("<= 48"),
                  QStringLiteral("the most over records of 0 to 3 bytes (padding differs) and "
                                 "22 bytes (a command frame: %1 bytes beyond it)")
                      .arg(frame, 0, 'f', 0));
}

// A capture of 1,000,000 records opened in the monitor: when the first rows are on screen,
// and when the whole file is in the table.
void openLarge() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large.pcapng"));
    {
        capture::Writer w;
        w.open(path, QStringLiteral("ledbench 1.2"), false, false, nullptr);
        capture::LineWriter line(w);
        const QByteArray frame = adFrame();
        // One Opened record, then 999,999 records a step of 1000 apart, sent frames on odd steps
        // and 1-byte replies on even ones, 1,000,000 in all.
        line.write(LineTap::Kind::Opened, 0, 1'700'000'000'000'000,
                   "COM1 (/dev/ttyUSB0), 9600 baud, 8 data bits, parity none");
        for (int i = 1; i < 1'000'000; ++i) {
            if (i % 2)
                line.write(LineTap::Kind::Sent, 0, 1'700'000'000'000'000 + i * 1000, frame);
            else
                line.write(LineTap::Kind::Received, 0, 1'700'000'000'000'000 + i * 1000,
                           QByteArray(1, '\0'));
        }
        w.close();
    }
    Recorder live;
    MonitorWindow monitor(live);
    monitor.setMessageSink([](const QString& text) { Figure::note(text); });
    monitor.show();
    if (!QTest::qWaitForWindowExposed(&monitor))
        Figure::note(QStringLiteral("monitor window was not exposed"));
    // The timer starts before openCapture, so the open call itself counts. The window it returns
    // is the one watched from here on.
    QElapsedTimer t;
    t.start();
    MonitorWindow* w = monitor.openCapture(path);
    if (!w) {
        Figure::note(QStringLiteral("the capture did not open"));
        return;
    }
    double firstMs = -1;
    double firstShare = 0;
    // This waits for both the end of loading and all 1,000,000 rows. Events run at most 5 ms per
    // pass.
    while (w->isLoading() || w->model().rowCount() < 1'000'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (firstMs < 0 && w->model().rowCount() > 0) {
            // Forcing a paint means firstMs is the time the rows were really on screen.
            w->table()->viewport()->repaint();
            firstMs = double(t.nsecsElapsed()) / 1e6;
            // rowCount / 10000 is the percentage of 1,000,000, so 25,000 rows gives 2.5. A load
            // already finished counts as 100.
            firstShare = w->isLoading() ? w->model().rowCount() / 10000.0 : 100.0;
        }
        // Once loading has ended, the model is synced on every pass until the row count reaches
        // the full number.
        if (!w->isLoading())
            w->model().sync();
        // After two minutes the state is noted and the loop stops. The figure is still printed
        // with the time so far.
        if (t.elapsed() > 120000) {
            Figure::note(QStringLiteral("still %1 rows, loading %2 after 2 minutes")
                             .arg(w->model().rowCount())
                             .arg(w->isLoading()));
            break;
        }
    }
    // Scrolling to the end and painting makes the whole time include drawing the last rows.
    w->table()->scrollToBottom();
    w->table()->viewport()->repaint();
    const double wholeMs = double(t.nsecsElapsed()) / 1e6;
    Figure::print(QStringLiteral("capture: opening 1,000,000 records in the monitor"),
                  wholeMs / 1000.0, QStringLiteral("s"), QStringLiteral("<= 2 s"),
                  QStringLiteral("%1 MiB file (22-byte frames and 1-byte replies), from 打开… "
                                 "to every row in the table and the last ones painted; the first "
                                 "rows were on screen after %2 ms, %3 % of the records read by "
                                 "then")
                      .arg(double(QFileInfo(path).size()) / 1048576.0, 0, 'f', 1)
                      .arg(firstMs, 0, 'f', 0)
                      .arg(firstShare, 0, 'f', 1));
    w->close();
}

} // namespace

void benchCapture() {
    bytesPerRecord();
    openLarge();
}
